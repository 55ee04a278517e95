// The runtime's one bounded queue against a model (a deque), for both
// overflow rules and several capacities, with samples of varying length so
// that reused storage must be resized and refilled correctly.
#include <gtest/gtest.h>
#include <rtc/detail/BoundedQueue.h>
#include <rtc/detail/RateMeter.h>

#include <deque>
#include <random>
#include <vector>

namespace {

using RTC::detail::BoundedQueue;
using RTC::detail::Overflow;

RTC::TimedDoubleSeq sampleOf(int id, std::size_t length) {
    RTC::TimedDoubleSeq s;
    s.tm.sec = static_cast<CORBA::ULong>(id);
    s.tm.nsec = 0;
    s.data.length(static_cast<CORBA::ULong>(length));
    for (CORBA::ULong i = 0; i < s.data.length(); ++i) s.data[i] = id + 0.001 * i;
    return s;
}

void expectSame(const RTC::TimedDoubleSeq& got, const RTC::TimedDoubleSeq& want) {
    ASSERT_EQ(got.tm.sec, want.tm.sec);
    ASSERT_EQ(got.data.length(), want.data.length()) << "sample " << want.tm.sec;
    for (CORBA::ULong i = 0; i < want.data.length(); ++i) ASSERT_EQ(got.data[i], want.data[i]);
}

TEST(BoundedQueue, MatchesADequeModelForBothOverflowRules) {
    struct Case {
        std::size_t capacity;
        Overflow overflow;
    };
    const Case cases[] = {{1, Overflow::KeepNewest}, {2, Overflow::KeepNewest},
                          {7, Overflow::KeepNewest}, {1, Overflow::KeepOldest},
                          {2, Overflow::KeepOldest}, {7, Overflow::KeepOldest}};
    for (const Case& c : cases) {
        SCOPED_TRACE("capacity " + std::to_string(c.capacity) +
                     (c.overflow == Overflow::KeepOldest ? ", keep oldest" : ", keep newest"));
        BoundedQueue<RTC::TimedDoubleSeq> queue(c.capacity, c.overflow);
        std::deque<RTC::TimedDoubleSeq> model;
        std::uint64_t pushed = 0, dropped = 0;
        std::mt19937 rng(11);
        int next = 1;
        for (int step = 0; step < 4000; ++step) {
            const unsigned op = rng() % 10;
            if (op < 6) {  // push, more often than pop so the queue fills up
                const RTC::TimedDoubleSeq s = sampleOf(next++, rng() % 40);
                bool accepted = true;
                if (model.size() == c.capacity) {
                    ++dropped;
                    if (c.overflow == Overflow::KeepOldest)
                        accepted = false;
                    else
                        model.pop_front();
                }
                if (accepted) {
                    model.push_back(s);
                    ++pushed;
                }
                ASSERT_EQ(queue.push(s), accepted) << "step " << step;
            } else if (op < 9) {
                RTC::TimedDoubleSeq out;
                ASSERT_EQ(queue.pop(out), !model.empty()) << "step " << step;
                if (!model.empty()) {
                    expectSame(out, model.front());
                    model.pop_front();
                }
            } else {
                ASSERT_EQ(queue.clear(), model.size());
                model.clear();
            }
            ASSERT_EQ(queue.size(), model.size());
            ASSERT_EQ(queue.empty(), model.empty());
            ASSERT_EQ(queue.pushed(), pushed);
            ASSERT_EQ(queue.dropped(), dropped);
            for (std::size_t i = 0; i < model.size(); ++i) expectSame(queue.at(i), model[i]);
        }
        EXPECT_GT(dropped, 0u);  // the full queue was reached
    }
}

TEST(BoundedQueue, FullKeepOldestQueueRefusesAndKeepsWhatItHas) {
    BoundedQueue<RTC::TimedLong> queue(2, Overflow::KeepOldest);
    RTC::TimedLong s{};
    for (int v : {1, 2, 3, 4}) {
        s.data = v;
        queue.push(s);
    }
    EXPECT_EQ(queue.dropped(), 2u);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.at(0).data, 1);
    EXPECT_EQ(queue.at(1).data, 2);
}

// Rates over the current and the previous whole second.
TEST(RateMeter, CountsTheLastOneToTwoSeconds) {
    RTC::detail::RateMeter meter;
    EXPECT_EQ(meter.rate(100.5), 0.0);
    for (int i = 0; i < 10; ++i) meter.note(100);
    for (int i = 0; i < 20; ++i) meter.note(101);
    EXPECT_DOUBLE_EQ(meter.rate(101.5), 30 / 1.5);  // both windows
    EXPECT_DOUBLE_EQ(meter.rate(102.0), 20 / 1.0);  // the last one only
    EXPECT_EQ(meter.rate(103.0), 0.0);              // nothing recent
    meter.note(104);  // a second without events in between: no previous window
    EXPECT_DOUBLE_EQ(meter.rate(104.0), 1.0);
    meter.note(103);  // an earlier second counts in the current window
    EXPECT_DOUBLE_EQ(meter.rate(104.0), 2.0);
}

}  // namespace
