// A client's outbox: newest sample per subscription, messages never lost,
// with a producer and a slow consumer on two threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client_outbox.h"

namespace {

TEST(ClientOutbox, messagesFirstAndInOrderSamplesNewestPerSubscription) {
    view::ClientOutbox box;
    box.pushSample(1, "a1");
    box.pushSample(2, "b1");
    box.pushMessage("m1");
    box.pushSample(1, "a2");
    box.pushMessage("m2");
    box.pushSample(3, "c1");
    box.forget(3);
    view::OutgoingFrame f;
    const std::pair<bool, std::string> expected[] = {
        {false, "m1"}, {false, "m2"}, {true, "a2"}, {true, "b1"}};
    for (const auto& e : expected) {
        ASSERT_TRUE(box.pop(&f));
        EXPECT_EQ(f.binary, e.first);
        EXPECT_EQ(f.bytes, e.second);
    }
    EXPECT_EQ(box.dropped(), 1u);
    box.close();
    EXPECT_FALSE(box.pop(&f));
    box.pushMessage("after");  // ignored once closed
    EXPECT_FALSE(box.pop(&f));
}

// Keeping several frames per subscription (a pull's batch): each
// subscription's newest ones in order, the subscriptions taking turns, the
// oldest beyond the limit dropped and counted.
TEST(ClientOutbox, keepsTheNewestFramesOfEachSubscriptionInTurn) {
    view::ClientOutbox box(3);
    for (const char* frame : {"a1", "a2", "a3", "a4", "a5"}) box.pushSample(1, frame);
    box.pushSample(2, "b1");
    box.pushSample(2, "b2");
    box.pushMessage("m1");
    box.pushSample(3, "c1");
    box.forget(3);
    view::OutgoingFrame f;
    for (const char* expected : {"m1", "a3", "b1", "a4", "b2", "a5"}) {
        ASSERT_TRUE(box.pop(&f));
        EXPECT_EQ(f.bytes, expected);
    }
    EXPECT_EQ(box.dropped(), 2u);
    box.pushSample(1, "a6");  // a subscription emptied takes its turn again
    ASSERT_TRUE(box.pop(&f));
    EXPECT_EQ(f.bytes, "a6");
    box.close();
    EXPECT_FALSE(box.pop(&f));
}

// A producer writes numbered samples on two subscriptions as fast as it can
// while the consumer takes them slowly: the consumer sees every
// subscription's numbers increase, ends with the last one of each, and
// what it missed is exactly what was counted as dropped.
TEST(ClientOutbox, slowConsumerGetsNewestAndTheRestIsCounted) {
    view::ClientOutbox box;
    constexpr int N = 20000;
    std::atomic<bool> produced{false};
    std::thread producer([&] {
        for (int i = 1; i <= N; ++i) {
            box.pushSample(1, "1:" + std::to_string(i));
            box.pushSample(2, "2:" + std::to_string(i));
            if (i % 1000 == 0) box.pushMessage("m" + std::to_string(i));
        }
        produced = true;
    });
    int last[3] = {0, 0, 0};
    std::uint64_t received = 0;
    int messages = 0;
    view::OutgoingFrame f;
    while (last[1] < N || last[2] < N || messages < N / 1000) {
        ASSERT_TRUE(box.pop(&f));
        if (!f.binary) {
            ++messages;
            continue;
        }
        const int sub = f.bytes[0] - '0';
        const int value = std::stoi(f.bytes.substr(2));
        ASSERT_TRUE(sub == 1 || sub == 2);
        ASSERT_GT(value, last[sub]);
        last[sub] = value;
        ++received;
        if (received % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    producer.join();
    EXPECT_TRUE(produced);
    EXPECT_EQ(messages, N / 1000);
    EXPECT_EQ(received + box.dropped(), 2u * N);
    EXPECT_GT(box.dropped(), 0u);
    box.close();
}

}  // namespace
