// Clocks. Stamps (the `tm` of every sample) are the wall clock: UTC since the
// epoch, so that machines whose clocks are synchronised compare each other's
// stamps, and the age of a sample is measured against the wall clock of
// whoever looks at it. Intervals (periods, rates, time-outs, back-off, a
// component's integration step) are measured on the monotonic clock, which
// a step of the wall clock never moves. Tests install a ManualClock in place
// of either and step time by hand.
#pragma once

#include <rtc/DataTypes.h>

#include <atomic>
#include <cstdint>

namespace RTC {

// Conversions of a stamp (seconds and nanoseconds below 1e9), the one place
// that spells them out.
constexpr std::uint64_t NS_PER_S = 1000000000ull;
// Seconds as one floating-point number.
constexpr double toSeconds(const Time& t) { return t.sec + t.nsec * 1e-9; }
// `to` minus `from`, in seconds (negative if `to` is earlier). Taken from
// the whole nanoseconds between them, so equal intervals give equal results
// wherever they lie (not so when the seconds and nanoseconds are subtracted
// apart: crossing a whole second rounds differently).
constexpr double secondsBetween(const Time& from, const Time& to) {
    return static_cast<double>((static_cast<std::int64_t>(to.sec) - from.sec) *
                                   static_cast<std::int64_t>(NS_PER_S) +
                               (static_cast<std::int64_t>(to.nsec) - from.nsec)) *
           1e-9;
}
// A stamp that goes back by more than this on one out-port starts a new time
// base there (its source's clock went back, e.g. after a reboot): the port
// takes it and orders from it, counted (OutPortBase::timeBaseRestarts). A
// smaller step back (deliveries of samples of one port that overlap) keeps
// the port's last stamp.
constexpr std::uint64_t STAMP_RESTART_AFTER_S = 2;

// Nanoseconds since the clock's zero.
constexpr std::int64_t toNanoseconds(const Time& t) {
    return static_cast<std::int64_t>(t.sec) * static_cast<std::int64_t>(NS_PER_S) + t.nsec;
}
inline Time fromNanoseconds(std::uint64_t ns) {
    Time t;
    t.sec = static_cast<CORBA::ULong>(ns / NS_PER_S);
    t.nsec = static_cast<CORBA::ULong>(ns % NS_PER_S);
    return t;
}
// Seconds above nanoseconds in one number: stamps compare as these keys do
// (cheaper than converting to nanoseconds, and exact).
constexpr std::uint64_t orderKey(const Time& t) { return std::uint64_t{t.sec} << 32 | t.nsec; }
inline Time fromOrderKey(std::uint64_t key) {
    Time t;
    t.sec = static_cast<CORBA::ULong>(key >> 32);
    t.nsec = static_cast<CORBA::ULong>(key);
    return t;
}

class Clock {
  public:
    virtual ~Clock() = default;
    virtual Time now() = 0;
    virtual void sleep_us(unsigned long microseconds) = 0;
};

// The monotonic clock of the system (CLOCK_MONOTONIC, time since boot), and
// a real sleep: for intervals.
Clock& monotonicClock();
// The wall clock of the system (CLOCK_REALTIME, UTC since the epoch), and a
// real sleep: what stamps are and what ages are measured against.
Clock& wallClock();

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
