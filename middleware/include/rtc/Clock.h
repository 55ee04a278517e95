// Clock: where a component reads the time and sleeps. The default reads the
// monotonic clock, so a step of the wall clock never moves a simulation;
// tests install a ManualClock and step time by hand.
#pragma once

#include <rtc/DataTypes.h>

#include <atomic>
#include <cstdint>

namespace RTC {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual Time now() = 0;
    virtual void sleep_us(unsigned long microseconds) = 0;
};

// The monotonic clock of the system (CLOCK_MONOTONIC), and a real sleep.
Clock& monotonicClock();

// A clock that only moves when told to. sleep_us advances it instead of
// waiting, so code that sleeps runs at once under test. Thread-safe.
class ManualClock : public Clock {
  public:
    explicit ManualClock(std::uint64_t start_ns = 1000000000ull) : m_ns(start_ns) {}
    Time now() override;
    void sleep_us(unsigned long microseconds) override { advance_ns(microseconds * 1000ull); }
    void advance_ns(std::uint64_t ns) { m_ns.fetch_add(ns); }
    void advance_s(double seconds) { advance_ns(static_cast<std::uint64_t>(seconds * 1e9 + 0.5)); }
    void set_ns(std::uint64_t ns) { m_ns.store(ns); }

  private:
    std::atomic<std::uint64_t> m_ns;
};

}  // namespace RTC
