/*
 * Renders nanosecond counts as text; the calendar form splits off whole seconds for gmtime_r and
 * cuts the remainder to milliseconds.
 */
#include "time_text.h"

#include <cstdio>
#include <ctime>

namespace recording {

std::string formatUtc(std::int64_t ns) {
    std::int64_t s = ns / 1000000000;
    std::int64_t rest = ns % 1000000000;
    // Division truncates toward zero, so -1 ns gives s = 0 and rest = -1; borrowing a second makes
    // them -1 and 999999999, shown as 23:59:59.999.
    if (rest < 0) {
        rest += 1000000000;
        --s;
    }
    const std::time_t t = static_cast<std::time_t>(s);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d UTC", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(rest / 1000000));
    return buf;
}

std::string formatSeconds(std::int64_t ns) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(ns) / 1e9);
    return buf;
}

}  // namespace recording
