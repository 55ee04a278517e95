/*
 * Makes text fit for one-line messages by escaping control characters, and shortens long input.
 * Bytes from 0x80 up pass unchanged, so UTF-8 text stays as it is.
 */
#include <rtc/Printable.h>

#include <cstdio>

namespace RTC {

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, such bytes would be negative and fail the comparison with 0x20.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte != 0x7f) {
            out += ch;
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        }
    }
    return out;
}

// keep counts bytes before escaping, so the result can be longer.
std::string quotedInput(const std::string& text, std::size_t keep) {
    if (text.size() <= keep) return printable(text);
    return printable(text.substr(0, keep)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace RTC
