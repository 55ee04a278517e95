// Where a command acts: a host (HOST:PORT), a component instance on it, and
// optionally one of its ports or services.
//
// Written forms: "inst", "inst.port", and with a host "H:P/inst",
// "H:P/inst.port" (H a name, an IPv4 address or a bracketed IPv6 one). In a wiring file the host
// may also be an alias defined with `host NAME H:P`. Names are letters, digits and underscores.
#pragma once

#include <map>
#include <string>

namespace compctl {

struct Address {
    std::string host;      // "H:P"; empty until resolved against the default host
    std::string instance;  // component instance, module name or type id
    std::string port;      // port or service name; empty for a component

    // "inst" or "inst.port", as a host names it.
    std::string local() const { return port.empty() ? instance : instance + "." + port; }
    bool operator==(const Address& o) const {
        return host == o.host && instance == o.instance && port == o.port;
    }
};

enum class AddressKind {
    Component,  // "inst": a component, module or type id
    Port,       // "inst.port"
};

using HostAliases = std::map<std::string, std::string>;  // alias -> "H:P"

// True if `text` is HOST:PORT with a port from 1 to 65535 (HOST a name, an
// IPv4 address or an IPv6 address in brackets, "[::1]:2810"); else a
// sentence in *error.
bool checkHostPort(const std::string& text, std::string* error);

// The HOST of a checked "HOST:PORT", without an IPv6 address's brackets.
std::string hostPart(const std::string& hostPort);

// A host alias's name: letters, digits, _ and -, not starting with a digit.
bool isHostAliasName(const std::string& text);

// "NAME=H:P" (an alias given by the caller) into `aliases`; false with a
// sentence in *error if it is malformed or NAME is in `aliases` already.
bool addHostAlias(const std::string& text, HostAliases* aliases, std::string* error);

// Parses `text` as an address of `kind`. A host prefix is HOST:PORT or, when
// `aliases` is given, one of its names (stored resolved).
bool parseAddress(const std::string& text, AddressKind kind, const HostAliases* aliases,
                  Address* out, std::string* error);

// "corbaloc::H:P/manager" and "corbaloc::H:P/inst.port".
std::string controlUrl(const std::string& host);
std::string objectUrl(const Address& a);

}  // namespace compctl
