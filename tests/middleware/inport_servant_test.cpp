// The object of an in-port reached from another process, driven directly
// (no ORB dispatch, so the threads here are visible to ThreadSanitizer): the
// order of each connection's samples, and what a process without a manager
// refuses.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "setup.h"
#include "transport/InPortServant.h"

namespace {

// Records the first value of every sample its port takes.
class Values : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    void operator()(const RTC::TimedDoubleSeq& sample) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(sample.data[0]);
    }
    std::mutex mutex;
    std::vector<double> seen;
};

struct Receiver {
    Receiver() { port.setOnWrite(&values); }
    ~Receiver() { port.setOnWrite(nullptr); }
    RTC::TimedDoubleSeq data;
    RTC::InPort<RTC::TimedDoubleSeq> port{"in", data};
    Values values;
    RTC::detail::InPortServant servant{port};
};

TEST(InPortServant, DropsAndCountsSamplesOlderThanOneTakenFromTheSameConnection) {
    struct Put {
        std::uint64_t connection, seq;
        bool taken;
    };
    const Put puts[] = {
        {7, 5, true}, {7, 3, false}, {7, 5, false},  // older or repeated: dropped
        {7, 6, true}, {9, 1, true},                  // another connection has its own order
        {0, 1, true}, {0, 1, true},                  // connection 0 is never dropped
        {9, 2, true}, {7, 6, false},
    };
    Receiver r;
    std::uint64_t taken = 0, dropped = 0;
    for (const Put& put : puts) {
        SCOPED_TRACE("connection " + std::to_string(put.connection) + " seq " +
                     std::to_string(put.seq));
        r.servant.put_doubles(probe::sample({double(put.seq)}), put.connection, put.seq);
        (put.taken ? taken : dropped) += 1;
        EXPECT_EQ(r.port.accepted(), taken);
        EXPECT_EQ(r.port.staleDropped(), dropped);
    }
}

TEST(InPortServant, ForgetsTheLeastRecentlyUsedConnectionWhenItsTableIsFull) {
    Receiver r;
    const std::uint64_t entries = RTC::detail::SequenceFilter::ENTRIES;
    for (std::uint64_t c = 1; c <= entries; ++c) r.servant.put_doubles(probe::sample({1}), c, 10);
    r.servant.put_doubles(probe::sample({1}), 1, 11);            // 1 used again: 2 is the oldest
    r.servant.put_doubles(probe::sample({1}), entries + 1, 10);  // replaces 2
    r.servant.put_doubles(probe::sample({1}), 2, 1);             // 2 forgotten: taken
    r.servant.put_doubles(probe::sample({1}), 1, 5);             // 1 remembered: dropped
    EXPECT_EQ(r.port.accepted(), entries + 3);
    EXPECT_EQ(r.port.staleDropped(), 1u);
}

TEST(InPortServant, TwoThreadsOfOneConnectionReachTheCallbackInOrder) {
    Receiver r;
    constexpr std::uint64_t TOTAL = 20000;
    std::atomic<std::uint64_t> next{0};
    setup::onThreads(2, [&](int) {
        for (;;) {
            const std::uint64_t seq = ++next;
            if (seq > TOTAL) return;
            r.servant.put_doubles(probe::sample({double(seq)}), 42, seq);
        }
    });
    const std::vector<double>& seen = r.values.seen;
    ASSERT_FALSE(seen.empty());
    for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]) << "at " << i;
    EXPECT_EQ(seen.back(), double(TOTAL));  // the newest is never older than one taken
    EXPECT_EQ(r.port.accepted() + r.port.staleDropped(), TOTAL);
}

TEST(InPortServant, RefusesTheWrongSampleTypeWithItsMinorCode) {
    Receiver r;
    RTC::TimedLong sample{};
    try {
        r.servant.put_long(sample, 1, 1);
        ADD_FAILURE() << "a long went into a port of doubles";
    } catch (const CORBA::BAD_PARAM& e) {
        EXPECT_EQ(e.minor(), RTC::MINOR_WRONG_TYPE);
    }
    EXPECT_EQ(r.port.accepted(), 0u);
    // The refused put took no sequence number: seq 1 of that connection is still new.
    r.servant.put_doubles(probe::sample({1}), 1, 1);
    EXPECT_EQ(r.port.accepted(), 1u);
}

// Sent and delivered on two clocks: the sender's runs OFFSET behind this
// side's, so the transit the port sees is OFFSET plus the real delay.
struct TimedReceiver : Receiver {
    static constexpr std::uint64_t OFFSET = 7 * RTC::NS_PER_S;
    explicit TimedReceiver(std::uint64_t start = 1000 * RTC::NS_PER_S) : clock(start) {}
    RTC::ManualClock clock;
    RTC::detail::InPortServant timed{port, clock};
    // Delivers seq of connection 42, sent at `sentNs` on this side's time
    // line, once this side's clock reads `arrivalNs`.
    void deliver(std::uint64_t seq, std::uint64_t sentNs, std::uint64_t arrivalNs,
                 CORBA::ULong timeoutMs = 500) {
        clock.set_ns(arrivalNs);
        RTC::SendInfo info;
        info.connection = 42;
        info.seq = seq;
        info.sent_ns = sentNs - OFFSET;
        info.timeout_ms = timeoutMs;
        info.deliveries = 1;
        timed.deliver_doubles(probe::sample({double(seq)}), info);
    }
};

constexpr std::uint64_t MS = 1000000;

// A request cut off with its link reaches the port when the link comes back,
// long after its call timed out at the sender: it is dropped (counted as
// late), also when nothing newer of its connection has arrived yet. Samples
// that overtake each other within the time-out keep today's order rule.
TEST(InPortServant, DropsASampleThatArrivesAfterItsSenderGaveItUp) {
    struct Put {
        const char* what;
        std::uint64_t seq, sentMs, arrivalMs;
        CORBA::ULong timeoutMs;
        const char* outcome;  // "taken", "stale", "late"
    };
    const std::uint64_t T0 = 1000000;  // ms on this side's clock
    const Put puts[] = {
        {"first: sets the fastest transit", 1, T0, T0 + 2, 500, "taken"},
        {"a faster one lowers it", 2, T0 + 10, T0 + 11, 500, "taken"},
        {"in flight at a 5 s cut, arrives first after it", 3, T0 + 20, T0 + 5800, 500, "late"},
        {"the first sent after the cut", 4, T0 + 5900, T0 + 5901, 500, "taken"},
        {"slow but within its time-out", 5, T0 + 6000, T0 + 6450, 500, "taken"},
        {"overtaken within the time-out: older than one taken", 7, T0 + 6100, T0 + 6460, 500,
         "taken"},
        {"the one it overtook", 6, T0 + 6090, T0 + 6470, 500, "stale"},
        {"newer but past its time-out", 8, T0 + 6500, T0 + 7100, 500, "late"},
        {"a longer time-out covers the same delay", 9, T0 + 7000, T0 + 7600, 1000, "taken"},
        {"no time-out: never late", 10, T0 + 7700, T0 + 60000, 0, "taken"},
    };
    TimedReceiver r;
    std::uint64_t taken = 0, stale = 0, late = 0;
    for (const Put& put : puts) {
        SCOPED_TRACE(put.what);
        r.deliver(put.seq, put.sentMs * MS, put.arrivalMs * MS, put.timeoutMs);
        const std::string outcome = put.outcome;
        (outcome == "taken" ? taken : outcome == "stale" ? stale : late) += 1;
        EXPECT_EQ(r.port.accepted(), taken);
        EXPECT_EQ(r.port.staleDropped(), stale);
        EXPECT_EQ(r.port.lateDropped(), late);
    }
    // What the callback saw: only what the sender did not give up, in order.
    EXPECT_EQ(r.values.seen, (std::vector<double>{1, 2, 4, 5, 7, 9, 10}));
}

// The two clocks drift apart (the sender's runs 500 ppm slow, beyond a real
// quartz): the fastest transit creeps after the drift, so no sample on time
// is judged late, and a cut-off one still is.
TEST(InPortServant, FollowsTheDriftOfTheTwoClocks) {
    TimedReceiver r;
    const std::uint64_t start = 1000 * RTC::NS_PER_S;
    std::uint64_t sent = start, arrival = start;
    std::uint64_t seq = 0;
    for (; seq < 20000; ++seq) {  // 2000 s at 10 Hz; 1 s of drift in all
        const std::uint64_t step = 100 * MS;
        sent += step - step / 2000;  // the sender's clock: 500 ppm slow
        arrival += step;
        r.deliver(seq + 1, sent, arrival + 2 * MS - (seq % 3) * MS);
    }
    EXPECT_EQ(r.port.lateDropped(), 0u);
    EXPECT_EQ(r.port.accepted(), seq);
    r.deliver(seq + 1, sent + 10 * MS, arrival + 1500 * MS);  // cut off for 1.5 s
    EXPECT_EQ(r.port.lateDropped(), 1u);
}

// A tool's sample (connection 0) into a component that is not active would be
// dropped unseen: it is refused with its own minor code, counted as refused,
// so the tool can say it was not taken. Samples of a connection into an
// inactive component keep their usual course (dropped by the component).
TEST(InPortServant, RefusesAToolsSampleWhileTheComponentIsNotActive) {
    auto component = setup::active();
    Values values;
    component->in.setOnWrite(&values);
    RTC::detail::InPortServant servant{component->in};
    ASSERT_EQ(component->deactivate(), RTC::RTC_OK);
    try {
        servant.put_doubles(probe::sample({1, 2, 3}), 0, 0);
        ADD_FAILURE() << "a tool's sample went into an inactive component";
    } catch (const CORBA::BAD_PARAM& e) {
        EXPECT_EQ(e.minor(), RTC::MINOR_NOT_ACTIVE);
    }
    EXPECT_EQ(component->in.refused(), 1u);
    EXPECT_TRUE(values.seen.empty());
    RTC::SendInfo info{};
    info.connection = 5;
    info.seq = 1;
    EXPECT_NO_THROW(servant.deliver_doubles(probe::sample({2, 2, 2}), info));
    EXPECT_EQ(component->in.refused(), 1u);
    ASSERT_EQ(component->activate(), RTC::RTC_OK);
    servant.put_doubles(probe::sample({3, 3, 3}), 0, 0);
    EXPECT_EQ(values.seen.back(), 3.0);
    component->in.setOnWrite(nullptr);
}

}  // namespace
