// The name rules of ControlNames.h.
#include "control/ControlNames.h"

#include <algorithm>

namespace RTC {
namespace detail {

// Leaves `out` untouched on false. "arm.in.x" splits into "arm" and "in.x"; ".in" fails with dot
// 0, and "arm." fails because dot + 1 equals its size, 4.
bool splitPortName(const std::string& name, PortName& out) {
    const auto dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return false;
    out.instance = name.substr(0, dot);
    out.port = name.substr(dot + 1);
    return true;
}

bool isUrl(const std::string& name) { return name.rfind("corbaloc:", 0) == 0; }

bool isOwnUrl(const std::string& url, const std::string& ownEndpoint, std::string* key) {
    const std::string prefix = ownEndpoint + "/";
    // The slash in the prefix keeps an endpoint ending in port 28 from matching a URL with port
    // 2809. A URL equal to the prefix has no key and is refused.
    if (url.size() <= prefix.size() || url.compare(0, prefix.size(), prefix) != 0) return false;
    *key = url.substr(prefix.size());
    return true;
}

bool isModuleName(const std::string& name) {
    // Spelled out rather than isalnum(), which depends on the locale.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

}  // namespace detail
}  // namespace RTC
