// Every published sample carries the time of the measurement it derives
// from: the time of publication, or inside a write callback the stamp of the
// sample being handled. Stamps on one port never decrease.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "../common/probe.h"
#include "setup.h"

namespace {

using probe::Probe;

std::uint64_t ns(const RTC::Time& t) { return t.sec * 1000000000ull + t.nsec; }

std::uint64_t wallNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::uint64_t(ts.tv_sec) * 1000000000ull + std::uint64_t(ts.tv_nsec);
}

RTC::Time timeOf(std::uint64_t ns) { return RTC::fromNanoseconds(ns); }

// Republishes every sample it receives, as a filter component does.
class Relay : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    explicit Relay(Probe& p) : m_p(p) {}
    void operator()(const RTC::TimedDoubleSeq& v) override {
        RTC::Publication pub(m_p.mutex());
        m_p.outData.data[0] = v.data[0] + 1;
        pub.stage(m_p.out);
    }

  private:
    Probe& m_p;
};

// Keeps the stamps it receives.
class Stamps : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    void operator()(const RTC::TimedDoubleSeq& v) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(ns(v.tm));
    }
    std::mutex mutex;
    std::vector<std::uint64_t> seen;
};

// A source that publishes from onExecute.
class Source : public Probe {
  public:
    RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
        publish(double(executions.fetch_add(1)));
        return RTC::RTC_OK;
    }
};

// A -> B -> C: what C receives carries the stamp of A's sample, taken when A
// published it; A stamps each execution anew.
TEST(Stamps, ChainCarriesTheStampOfTheOriginalSample) {
    auto a = setup::active<Probe>(new Source());
    auto b = setup::active();
    auto c = setup::active();
    Relay relay(*b);
    Stamps atB, atC;
    b->in.setOnWrite(&relay);
    RTC::TimedDoubleSeq bSeen;
    RTC::InPort<RTC::TimedDoubleSeq> tapB("tapB", bSeen);
    tapB.setOnWrite(&atB);
    c->in.setOnWrite(&atC);
    ASSERT_TRUE(a->out.connect(b->in));
    ASSERT_TRUE(a->out.connect(tapB));
    ASSERT_TRUE(b->out.connect(c->in));
    for (int i = 0; i < 3; ++i) {
        const std::uint64_t before = ns(RTC::wallClock().now());
        a->tick();
        const std::uint64_t after = ns(RTC::wallClock().now());
        ASSERT_EQ(atB.seen.size(), std::size_t(i + 1));
        ASSERT_EQ(atC.seen.size(), std::size_t(i + 1));
        EXPECT_EQ(atC.seen[i], atB.seen[i]);  // C's sample derives from A's
        EXPECT_GE(atB.seen[i], before);
        EXPECT_LE(atB.seen[i], after);
        if (i > 0) {
            EXPECT_GT(atB.seen[i], atB.seen[i - 1]);
        }
    }
    // A sample put straight into B keeps its own stamp on the way to C.
    RTC::TimedDoubleSeq s = probe::sample({1, 2, 3});
    s.tm.sec = atB.seen.back() / 1000000000ull + 1;
    s.tm.nsec = 7;
    b->in.put(s);
    EXPECT_EQ(atC.seen.back(), ns(s.tm));
}

// Four threads publish on one port, stamped with their own times and with
// stamps of samples they handle that go back in time by less than a new time
// base: the port's stamps never decrease.
TEST(Stamps, NeverDecreaseOnOnePortUnderConcurrentWriters) {
    auto a = setup::active();
    auto b = setup::active();
    Relay relay(*a);  // a republishes what reaches its in-port, with its stamp
    a->in.setOnWrite(&relay);
    Stamps atB;
    b->in.setOnWrite(&atB);
    ASSERT_TRUE(a->out.connect(b->in));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                if (t % 2) {
                    a->publish(i);
                } else {
                    RTC::TimedDoubleSeq old = probe::sample({1, 1, 1});
                    old.tm = timeOf(wallNs() - RTC::NS_PER_S);  // a second ago
                    a->in.put(old);
                }
            }
        });
    for (auto& t : threads) t.join();
    ASSERT_FALSE(atB.seen.empty());
    for (std::size_t i = 1; i < atB.seen.size(); ++i)
        ASSERT_GE(atB.seen[i], atB.seen[i - 1]) << "at " << i;
}

// Stamps are the wall clock (UTC since the epoch), so that two machines whose
// clocks are synchronised read each other's stamps; the age a connection
// shows is measured against this process's wall clock.
TEST(Stamps, AreTheWallClockAndConnectionsShowAgesAgainstIt) {
    auto a = setup::active<Probe>(new Source());
    auto b = setup::active();
    Stamps atB;
    b->in.setOnWrite(&atB);
    ASSERT_TRUE(a->out.connect(b->in));
    const std::uint64_t before = wallNs();
    a->tick();
    const std::uint64_t after = wallNs();
    ASSERT_EQ(atB.seen.size(), 1u);
    EXPECT_GE(atB.seen[0], before);
    EXPECT_LE(atB.seen[0], after);
    const RTC::ConnectionInfo info = a->out.connections().at(0);
    EXPECT_TRUE(info.stamped);
    EXPECT_GE(info.lastAgeS, 0.0);
    EXPECT_LT(info.lastAgeS, 5.0);
}

// A stamp ahead of this process's clock (the source's clock is ahead) shows
// as a negative age of a delivered sample, never as "no sample yet".
TEST(Stamps, AStampAheadOfThisClockIsAnAgeBelowZeroNotNoSample) {
    auto b = setup::active();
    auto c = setup::active();
    Relay relay(*b);
    b->in.setOnWrite(&relay);
    ASSERT_TRUE(b->out.connect(c->in));
    EXPECT_FALSE(b->out.connections().at(0).stamped);
    RTC::TimedDoubleSeq ahead = probe::sample({1, 2, 3});
    ahead.tm = timeOf(wallNs() + 100000 * RTC::NS_PER_S);
    b->in.put(ahead);
    const RTC::ConnectionInfo info = b->out.connections().at(0);
    EXPECT_EQ(info.delivered, 1u);
    EXPECT_TRUE(info.stamped);
    EXPECT_LT(info.lastAgeS, -99990.0);
    EXPECT_GT(info.lastAgeS, -100001.0);
}

// A source whose clock went back (its host rebooted behind its old stamps)
// starts a new time base on the ports it feeds: a backward step beyond the
// tolerance is taken and counted; a small one (overlapping deliveries) keeps
// the port's last stamp.
TEST(Stamps, ABackwardStepBeyondTheToleranceRestartsThePortsOrder) {
    const std::uint64_t base = wallNs();
    const std::uint64_t tolerance = RTC::STAMP_RESTART_AFTER_S * RTC::NS_PER_S;
    struct Step {
        const char* what;
        std::uint64_t in;   // the stamp put into the relay
        std::uint64_t out;  // the stamp the relay's port publishes
        std::uint64_t restarts;
    };
    const Step steps[] = {
        {"the first sample", base, base, 0},
        {"forward", base + 10, base + 10, 0},
        {"a small step back keeps the last", base + 10 - tolerance / 2, base + 10, 0},
        {"a step back just within the tolerance", base + 10 - tolerance, base + 10, 0},
        {"a step back beyond the tolerance restarts", base - 20 * RTC::NS_PER_S,
         base - 20 * RTC::NS_PER_S, 1},
        {"the new base orders from there", base - 19 * RTC::NS_PER_S, base - 19 * RTC::NS_PER_S, 1},
        {"and its small steps back are held", base - 19 * RTC::NS_PER_S - 5,
         base - 19 * RTC::NS_PER_S, 1},
    };
    auto b = setup::active();
    auto c = setup::active();
    Relay relay(*b);
    b->in.setOnWrite(&relay);
    Stamps atC;
    c->in.setOnWrite(&atC);
    ASSERT_TRUE(b->out.connect(c->in));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        RTC::TimedDoubleSeq s = probe::sample({1, 2, 3});
        s.tm = timeOf(step.in);
        b->in.put(s);
        EXPECT_EQ(atC.seen.back(), step.out);
        EXPECT_EQ(b->out.timeBaseRestarts(), step.restarts);
    }
}

}  // namespace
