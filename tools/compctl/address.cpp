/*
 * Turns written addresses into checked host, instance and port fields and builds corbaloc URLs
 * from them. parseAddress cuts the host off at the slash, looks it up as an alias or has
 * checkHostPort judge it, and then tests the remaining names. addHostAlias puts its hosts through
 * the same check before storing them. No state is kept between calls, and a parse that fails
 * returns false with a sentence in *error and leaves the result or alias map unchanged.
 */
#include "address.h"

#include "numbers.h"

namespace compctl {

namespace {

bool isName(const std::string& s) {
    // Refusing the empty string is what rejects "inst." and ".port" once parseAddress has split
    // them at the dot.
    if (s.empty()) return false;
    for (const char c : s) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// A colon is not accepted, so an IPv6 address without brackets, such as ::1:2810, fails as a host.
bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

}  // namespace

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A host name, an IPv4 address or a bracketed IPv6 literal ("[::1]").
bool isHost(const std::string& host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        // The shortest literal that fits is "[::]", four characters.
        if (host.size() < 4 || host.back() != ']') return false;
        for (std::size_t i = 1; i + 1 < host.size(); ++i)
            if (!isHexDigit(host[i]) && host[i] != ':' && host[i] != '.') return false;
        // Without this, a bracketed run of digits such as [1234] would pass.
        return host.find(':') != std::string::npos;
    }
    for (const char c : host)
        if (!isHostChar(c)) return false;
    return true;
}

}  // namespace

bool checkHostPort(const std::string& text, std::string* error) {
    // The last colon is the one before the port, since an IPv6 host has colons of its own:
    // [::1]:2810 splits into [::1] and 2810. With the port missing, [::1] splits into "[:" and
    // "1]", and isHost refuses the first part.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || !isHost(text.substr(0, colon))) {
        *error = "'" + text + "' is not HOST:PORT (an IPv6 address goes in brackets: [::1]:2810)";
        return false;
    }
    unsigned long port = 0;
    std::string why;
    if (!parseCount(text.substr(colon + 1), 1, 65535, &port, &why)) {
        *error = "'" + text + "' is not HOST:PORT with a port from 1 to 65535";
        return false;
    }
    return true;
}

std::string hostPart(const std::string& hostPort) {
    std::string host = hostPort.substr(0, hostPort.rfind(':'));
    // For [::1]:2810 the host is [::1], five characters, and the three from index 1 give ::1.
    if (!host.empty() && host.front() == '[') host = host.substr(1, host.size() - 2);
    return host;
}

bool isHostAliasName(const std::string& s) {
    // A leading digit is refused, but a hyphen is allowed, unlike in instance and port names.
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (const char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool addHostAlias(const std::string& text, HostAliases* aliases, std::string* error) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        *error = "'" + text + "' is not NAME=HOST:PORT";
        return false;
    }
    const std::string name = text.substr(0, equals), host = text.substr(equals + 1);
    if (!isHostAliasName(name)) {
        *error = "'" + name + "' is not a host alias (letters, digits, _ -)";
        return false;
    }
    if (!checkHostPort(host, error)) return false;
    // emplace does not overwrite, so the first definition of a name stays when a second one is
    // refused.
    if (!aliases->emplace(name, host).second) {
        *error = "host alias '" + name + "' is given twice";
        return false;
    }
    return true;
}

bool parseAddress(const std::string& text, AddressKind kind, const HostAliases* aliases,
                  Address* out, std::string* error) {
    Address a;
    std::string rest = text;
    // The first slash ends the host; a further one stays in the rest, where isName refuses it.
    const auto slash = text.find('/');
    if (slash != std::string::npos) {
        const std::string host = text.substr(0, slash);
        rest = text.substr(slash + 1);
        // Without aliases this is only a filler value; the next condition tests the pointer first,
        // so it is not compared.
        const auto alias = aliases ? aliases->find(host) : HostAliases::const_iterator();
        if (aliases && alias != aliases->end()) {
            a.host = alias->second;
        } else if (host.find(':') != std::string::npos) {
            // A colon shows that HOST:PORT was meant, so the error speaks of that form and not of
            // an unknown alias.
            if (!checkHostPort(host, error)) return false;
            a.host = host;
        } else {
            *error = aliases ? "'" + host + "' is neither HOST:PORT nor a host alias defined above"
                             : "'" + host + "' is not HOST:PORT";
            return false;
        }
    }
    const auto dot = rest.find('.');
    if (kind == AddressKind::Port) {
        // The split is at the first dot, and a second dot fails isName: a.b.c gives a and b.c.
        if (dot == std::string::npos || !isName(rest.substr(0, dot)) ||
            !isName(rest.substr(dot + 1))) {
            *error = "'" + text + "' is not a port: write inst.port or HOST:PORT/inst.port";
            return false;
        }
        a.instance = rest.substr(0, dot);
        a.port = rest.substr(dot + 1);
    } else {
        if (!isName(rest)) {
            *error = "'" + text + "' is not a name: write name or HOST:PORT/name";
            return false;
        }
        a.instance = rest;
    }
    *out = a;
    return true;
}

std::string controlUrl(const std::string& host) { return "corbaloc::" + host + "/manager"; }

// The address needs its host resolved beforehand, as an empty one would leave the URL without a
// host.
std::string objectUrl(const Address& a) { return "corbaloc::" + a.host + "/" + a.local(); }

}  // namespace compctl
