// Events per second over the last one to two seconds: counts in whole-second
// windows (the current one and the one before). One thread at a time notes
// events; any thread may read the rate (a reader racing a window change may
// see the change half made: the figure is for display).
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

namespace RTC {
namespace detail {

class RateMeter {
  public:
    // One event in the whole second `second` (non-decreasing; an earlier one
    // counts in the current window).
    void note(std::int64_t second) {
        const std::int64_t current = m_second.load(std::memory_order_relaxed);
        if (second > current) {
            m_previous.store(second == current + 1 ? m_current.load(std::memory_order_relaxed) : 0,
                             std::memory_order_relaxed);
            m_current.store(0, std::memory_order_relaxed);
            m_second.store(second, std::memory_order_relaxed);
        }
        m_current.store(m_current.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    // Events per second at time `now` (seconds, on the clock the seconds
    // noted come from), over the window before it.
    double rate(double now) const {
        const auto second = static_cast<std::int64_t>(std::floor(now));
        const double span = 1.0 + (now - static_cast<double>(second));
        const std::int64_t noted = m_second.load(std::memory_order_relaxed);
        const auto current = static_cast<double>(m_current.load(std::memory_order_relaxed));
        if (second == noted)
            return (static_cast<double>(m_previous.load(std::memory_order_relaxed)) + current) /
                   span;
        if (second == noted + 1) return current / span;
        return 0.0;
    }

  private:
    std::atomic<std::int64_t> m_second{INT64_MIN / 2};
    std::atomic<std::uint64_t> m_current{0}, m_previous{0};
};

}  // namespace detail
}  // namespace RTC
