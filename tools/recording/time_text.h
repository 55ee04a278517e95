// Times of a recording as a person reads them.
#pragma once

#include <cstdint>
#include <string>

namespace recording {

// "2024-05-01 12:00:00.123 UTC" from nanoseconds since the epoch.
std::string formatUtc(std::int64_t ns);
// "12.345 s" from a duration in nanoseconds.
std::string formatSeconds(std::int64_t ns);

}  // namespace recording
