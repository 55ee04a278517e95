// The names the control object is given by tools: port names, URLs and
// module names, as any text. Each reading must agree with the rule it states:
// a port name is two non-empty parts around its first dot, a URL of this
// host is its endpoint, a slash and a non-empty key, and a module name is
// never a path. The input is "<name>\n<own endpoint>".
#include "control/ControlNames.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::string text = in.rest();
    const std::size_t newline = text.find('\n');
    const std::string name = text.substr(0, newline);
    const std::string own = newline == std::string::npos ? "" : text.substr(newline + 1);

    RTC::detail::PortName parts;
    if (RTC::detail::splitPortName(name, parts)) {
        fuzz::require(!parts.instance.empty() && !parts.port.empty(), "an empty part: " + name);
        fuzz::require(parts.instance.find('.') == std::string::npos,
                      "the instance holds a dot: " + name);
        fuzz::require(parts.instance + "." + parts.port == name, "parts lost text: " + name);
    } else {
        const std::size_t dot = name.find('.');
        fuzz::require(dot == std::string::npos || dot == 0 || dot + 1 == name.size(),
                      "a port name refused: " + name);
    }

    fuzz::require(RTC::detail::isUrl(name) == (name.compare(0, 9, "corbaloc:") == 0),
                  "isUrl disagrees: " + name);

    std::string key;
    if (RTC::detail::isOwnUrl(name, own, &key)) {
        fuzz::require(!key.empty() && name == own + "/" + key, "not this host's URL: " + name);
    } else {
        fuzz::require(
            name.size() <= own.size() + 1 || name.compare(0, own.size() + 1, own + "/") != 0,
            "this host's URL refused: " + name);
    }

    if (RTC::detail::isModuleName(name)) {
        fuzz::require(!name.empty(), "an empty module name");
        fuzz::require(name.find_first_of("/.\\ \t\n") == std::string::npos &&
                          name.find('\0') == std::string::npos,
                      "a module name that could be a path: " + name);
    }
    return 0;
}
