// The ports' counters under concurrent writers: every put() and write() is
// counted exactly once, whichever threads make them at the same time.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "../common/probe.h"
#include "setup.h"

namespace {

using probe::sample;

constexpr int THREADS = 8;
constexpr int PER_THREAD = 100000;

TEST(Counters, InPortCountsEveryAcceptedAndRefusedPut) {
    RTC::TimedDoubleSeq var;
    RTC::InPort<RTC::TimedDoubleSeq> port("in", var);
    port.expectValues(2);
    const RTC::TimedDoubleSeq good = sample({1, 2}), tooShort = sample({1});
    constexpr int REFUSED_EVERY = 50;  // refusals throw, so fewer of them
    setup::onThreads(THREADS, [&](int) {
        for (int i = 0; i < PER_THREAD; ++i) {
            if (i % REFUSED_EVERY == 0) {
                EXPECT_THROW(port.put(tooShort), CORBA::BAD_PARAM);
            } else {
                port.put(good);
            }
        }
    });
    const std::uint64_t refused = THREADS * (PER_THREAD / REFUSED_EVERY);
    EXPECT_EQ(port.refused(), refused);
    EXPECT_EQ(port.accepted(), std::uint64_t(THREADS) * PER_THREAD - refused);
    EXPECT_EQ(port.buffer().written(), port.accepted());
}

// Fails every FAIL_EVERY-th sample it receives (failures throw, so few of them).
constexpr int FAIL_EVERY = 50;
class SometimesFailing : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    void operator()(const RTC::TimedDoubleSeq&) override {
        if (m_calls.fetch_add(1) % FAIL_EVERY == 0) throw CORBA::BAD_PARAM(7, CORBA::COMPLETED_NO);
    }

  private:
    std::atomic<std::uint64_t> m_calls{0};
};

// Concurrent writes of one port are delivered one at a time, newest first:
// each sample is delivered to every connection or dropped for a newer one,
// and counted exactly once either way.
TEST(Counters, ConnectionsCountEveryDeliveryAndFailureOfConcurrentWrites) {
    // All threads write through the same port, so they share its connections.
    RTC::TimedDoubleSeq outVar = sample({1}), inVar, flakyVar;
    RTC::OutPort<RTC::TimedDoubleSeq> out("out", outVar);
    RTC::InPort<RTC::TimedDoubleSeq> in("in", inVar);
    RTC::InPort<RTC::TimedDoubleSeq> flaky("flaky", flakyVar);
    SometimesFailing sometimesFailing;
    flaky.setOnWrite(&sometimesFailing);
    ASSERT_TRUE(out.connect(in));
    ASSERT_TRUE(out.connect(flaky));
    setup::onThreads(THREADS, [&](int) {
        for (int i = 0; i < PER_THREAD; ++i) out.write();
    });
    const std::uint64_t total = std::uint64_t(THREADS) * PER_THREAD;
    const std::uint64_t sent = total - out.droppedSamples();
    const std::uint64_t failures = (sent + FAIL_EVERY - 1) / FAIL_EVERY;
    const auto connections = out.connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_EQ(connections[0].delivered, sent);
    EXPECT_EQ(connections[0].failed, 0u);
    EXPECT_EQ(connections[1].delivered, sent - failures);
    EXPECT_EQ(connections[1].failed, failures);
    EXPECT_EQ(in.accepted(), sent);
    EXPECT_EQ(flaky.accepted(), sent - failures);
    EXPECT_EQ(flaky.refused(), failures);
}

}  // namespace

// While one thread delivers a port's samples, samples that other threads write
// meanwhile wait in the mailbox and that thread delivers them too. Serving
// other threads' samples is not a connection cycle: however many it delivers,
// its own write is not refused, and every sample is delivered or counted as
// dropped.
class AsksForAnotherWrite : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    explicit AsksForAnotherWrite(int rounds) : m_rounds(rounds) {}
    void operator()(const RTC::TimedDoubleSeq&) override {
        if (++m_calls > m_rounds) return;
        const int asked = m_asked.fetch_add(1) + 1;
        while (m_done.load() < asked) std::this_thread::yield();
    }
    // The other thread: one write per request, until `stop`.
    void serve(RTC::OutPort<RTC::TimedDoubleSeq>& out, const std::atomic<bool>& stop) {
        int served = 0;
        while (!stop.load()) {
            if (m_asked.load() > served) {
                statuses.push_back(out.write());
                m_done.store(++served);
            } else {
                std::this_thread::yield();
            }
        }
    }
    std::vector<RTC::WriteStatus> statuses;  // the other thread's

  private:
    const int m_rounds;
    int m_calls = 0;  // the delivering thread's
    std::atomic<int> m_asked{0}, m_done{0};
};

TEST(Counters, ADelivererServingOtherThreadsIsNotRefusedAndLosesNothing) {
    constexpr int ROUNDS = 4 * RTC::detail::MAX_DELIVERIES_PER_WRITE;
    RTC::TimedDoubleSeq outVar = sample({1}), inVar;
    RTC::OutPort<RTC::TimedDoubleSeq> out("out", outVar);
    RTC::InPort<RTC::TimedDoubleSeq> in("in", inVar);
    AsksForAnotherWrite relay(ROUNDS);
    in.setOnWrite(&relay);
    ASSERT_TRUE(out.connect(in));
    std::atomic<bool> stop{false};
    std::thread other([&] { relay.serve(out, stop); });
    const RTC::WriteStatus status = out.write();
    stop.store(true);
    other.join();

    EXPECT_EQ(status, RTC::WriteStatus::OK);
    EXPECT_EQ(out.refusedWrites(), 0u);
    ASSERT_EQ(relay.statuses.size(), std::size_t(ROUNDS));
    for (RTC::WriteStatus s : relay.statuses) EXPECT_EQ(s, RTC::WriteStatus::OK);
    const std::uint64_t written = ROUNDS + 1;
    EXPECT_EQ(in.accepted() + out.droppedSamples(), written);
    EXPECT_EQ(in.accepted(), written);  // one waiting sample at a time: none replaced
}
