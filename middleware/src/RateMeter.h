// Events per second over the last one to two seconds: counts in whole-second
// windows (the current one and the one before). Not thread-safe: the owner
// guards it.
#pragma once

#include <cmath>
#include <cstdint>

namespace RTC {
namespace detail {

class RateMeter {
  public:
    // One event at time `t` (seconds, non-decreasing).
    void note(double t) {
        const auto second = static_cast<std::int64_t>(std::floor(t));
        if (second != m_second) {
            m_previous = (second == m_second + 1) ? m_current : 0;
            m_current = 0;
            m_second = second;
        }
        ++m_current;
    }
    // Events per second at time `now`, over the window before it.
    double rate(double now) const {
        const auto second = static_cast<std::int64_t>(std::floor(now));
        const double span = 1.0 + (now - static_cast<double>(second));
        if (second == m_second) return static_cast<double>(m_previous + m_current) / span;
        if (second == m_second + 1) return static_cast<double>(m_current) / span;
        return 0.0;
    }

  private:
    std::int64_t m_second = INT64_MIN / 2;
    std::uint64_t m_current = 0, m_previous = 0;
};

}  // namespace detail
}  // namespace RTC
