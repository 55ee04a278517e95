/*
 * Checks a ring buffer that overwrites its oldest entries when full instead of refusing a write.
 * One test replays a random mix of writes and reads against a deque, one fills the default ring
 * past its capacity, and one writes from two threads and reads after both have been joined.
 */
#include <gtest/gtest.h>
#include <rtc/RingBuffer.h>

#include <deque>
#include <random>
#include <thread>

namespace {

// Against a simple model: a deque that keeps the newest N writes.
TEST(RingBuffer, MatchesAModelThatKeepsTheNewestSamples) {
    RTC::RingBuffer<int> ring(8);
    std::deque<int> model;
    std::mt19937 rng(7);
    int next = 0;
    for (int step = 0; step < 5000; ++step) {
        if (rng() % 3 != 0) {
            ring.write(next);
            model.push_back(next++);
            if (model.size() > 8) model.pop_front();
        } else {
            int out = -1;
            const bool got = ring.read(out);
            ASSERT_EQ(got, !model.empty()) << "step " << step;
            if (got) {
                EXPECT_EQ(out, model.front());
                model.pop_front();
            }
        }
        ASSERT_EQ(ring.readable(), model.size());
    }
}

TEST(RingBuffer, NeverRefusesAndKeepsTheNewest64) {
    RTC::RingBuffer<int> ring;
    EXPECT_EQ(ring.capacity(), 64u);
    for (int i = 0; i < 200; ++i) ring.write(i);
    EXPECT_EQ(ring.written(), 200u);
    int out = -1;
    ASSERT_TRUE(ring.read(out));
    // Of the values 0 to 199 the last 64 remain, so the oldest one still readable is 200 - 64 =
    // 136.
    EXPECT_EQ(out, 136);
    EXPECT_EQ(ring.dropped(), 136u);
    EXPECT_EQ(ring.readable(), 63u);
}

TEST(RingBuffer, ConcurrentWritersLoseNothingWithinCapacityAndTearNothing) {
    struct Pair {
        int a = 0, b = 0;
    };
    RTC::RingBuffer<Pair> ring(64);
    constexpr int perThread = 20000;
    // b is the negative of a, and the two threads' ranges do not overlap, so an entry mixed from
    // both threads' writes breaks the a == -b check.
    auto writer = [&](int base) {
        for (int i = 0; i < perThread; ++i) ring.write(Pair{base + i, -(base + i)});
    };
    std::thread t1(writer, 0), t2(writer, 1000000);
    t1.join();
    t2.join();
    EXPECT_EQ(ring.written(), 2u * perThread);
    Pair p;
    int seen = 0;
    while (ring.read(p)) {
        EXPECT_EQ(p.a, -p.b);
        ++seen;
    }
    EXPECT_EQ(seen, 64);
}

}  // namespace
