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

}  // namespace
