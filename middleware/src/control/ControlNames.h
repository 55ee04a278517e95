// How the control object reads the names it is given: ports as
// "<instance>.<port>", in-ports of other hosts as
// "corbaloc::HOST:PORT/<instance>.<port>", and module names for a remote load.
#pragma once

#include <string>

namespace RTC {
namespace detail {

struct PortName {
    std::string instance, port;
};

// Splits "<instance>.<port>" at its first dot; false unless both parts are
// non-empty.
bool splitPortName(const std::string& name, PortName& out);

// True for "corbaloc:..." (an in-port named by its URL).
bool isUrl(const std::string& name);

// If `url` is "<ownEndpoint>/<key>" (ownEndpoint: "corbaloc::HOST:PORT"), sets
// *key and returns true: the object is in this very process.
bool isOwnUrl(const std::string& url, const std::string& ownEndpoint, std::string* key);

// A module name a remote tool may load: letters, digits and underscores only
// (so never a path, never "..").
bool isModuleName(const std::string& name);

}  // namespace detail
}  // namespace RTC
