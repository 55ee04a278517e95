/*
 * Supplies the system's monotonic and real-time clocks through one template, each as a shared
 * instance built on first call, and reads the manual clock from its stored nanosecond count.
 */
#include <rtc/Clock.h>
#include <time.h>

namespace RTC {

namespace {
template <clockid_t ID>
class SystemClock : public Clock {
  public:
    Time now() override {
        timespec ts{};
        clock_gettime(ID, &ts);
        Time t;
        t.sec = static_cast<CORBA::ULong>(ts.tv_sec);
        t.nsec = static_cast<CORBA::ULong>(ts.tv_nsec);
        return t;
    }
    void sleep_us(unsigned long microseconds) override {
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(microseconds / 1000000);
        ts.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
        // An interrupted nanosleep writes the time left back into ts, so the retry sleeps just the
        // remainder.
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
};
}  // namespace

Clock& monotonicClock() {
    static SystemClock<CLOCK_MONOTONIC> clock;
    return clock;
}

Clock& wallClock() {
    static SystemClock<CLOCK_REALTIME> clock;
    return clock;
}

Time ManualClock::now() { return fromNanoseconds(m_ns.load()); }

}  // namespace RTC
