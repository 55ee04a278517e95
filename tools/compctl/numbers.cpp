/*
 * Converts operator words to numbers and back with the C library, adding the checks that strtod
 * and strtoull leave out.
 */
#include "numbers.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace compctl {

bool parseNumber(const std::string& word, double* out, std::string* error) {
    const char* text = word.c_str();
    char* end = nullptr;
    errno = 0;
    // strtod would skip leading blanks, so such a word, like an empty one, leaves end null and is
    // refused below.
    const double value = word.empty() || std::isspace(static_cast<unsigned char>(text[0]))
                             ? 0.0
                             : std::strtod(text, &end);
    if (end == nullptr || end == text || *end != '\0') {
        *error = "'" + word + "' is not a number";
        return false;
    }
    if (!std::isfinite(value)) {
        *error = "'" + word + "' is not a finite number";
        return false;
    }
    // Underflow sets ERANGE too, so the size test lets a tiny word such as 1e-400 through.
    if (errno == ERANGE && std::fabs(value) > 1.0) {
        *error = "'" + word + "' is out of range";
        return false;
    }
    *out = value;
    return true;
}

bool parseCount(const std::string& word, unsigned long min, unsigned long max, unsigned long* out,
                std::string* error) {
    const std::string range = " from " + std::to_string(min) + " to " + std::to_string(max);
    // The digit test must precede strtoull, which would accept "-1" and wrap it to a huge value.
    // Twenty digits are enough for any 64-bit count.
    bool digits = !word.empty() && word.size() <= 20;
    for (const char c : word) digits = digits && c >= '0' && c <= '9';
    if (!digits) {
        *error = "'" + word + "' is not a whole number" + range;
        return false;
    }
    errno = 0;
    const unsigned long long value = std::strtoull(word.c_str(), nullptr, 10);
    if (errno == ERANGE || value < min || value > max) {
        *error = "'" + word + "' is out of range: give a whole number" + range;
        return false;
    }
    *out = static_cast<unsigned long>(value);
    return true;
}

std::string exactNumber(double v) {
    char text[32];
    // Seventeen significant digits always restore a double, so the last round needs no fallback.
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

}  // namespace compctl
