// The component lock under contention: one holder at a time, every waiter
// woken (a lost wake-up hangs, which the watchdog turns into a failure), and
// the holder and the waits it caused are known.
#include <gtest/gtest.h>
#include <rtc/ComponentMutex.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "setup.h"
#include "within.h"

namespace {

// Threads take the lock in turn; some hold it long enough that the others
// give up spinning and sleep. A plain counter, changed only under the lock,
// ends with every increment, and no two threads are ever inside at once.
TEST(ComponentMutex, ExcludesAndWakesEveryWaiter) {
    RTC::ComponentMutex lock;
    constexpr int THREADS = 4, ROUNDS = 20000;
    long counter = 0;
    std::atomic<int> inside{0}, overlaps{0};
    within::finishOrAbort("contended lock", [&] {
        setup::onThreads(THREADS, [&](int t) {
            for (int i = 0; i < ROUNDS; ++i) {
                RTC::ComponentLock hold(lock);
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                ++counter;
                if (i % 500 == t)  // long enough for the others to sleep
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                inside.fetch_sub(1);
            }
        });
    });
    EXPECT_EQ(counter, long(THREADS) * ROUNDS);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(lock.contended(), 0u);
}

TEST(ComponentMutex, KnowsItsHolderAndRefusesATryWhileHeld) {
    RTC::ComponentMutex lock;
    EXPECT_FALSE(lock.heldByCurrentThread());
    lock.lock();
    EXPECT_TRUE(lock.heldByCurrentThread());
    bool otherSeesHeld = true, otherTook = true;
    std::thread([&] {
        otherSeesHeld = lock.heldByCurrentThread();
        otherTook = lock.try_lock();
    }).join();
    EXPECT_FALSE(otherSeesHeld);
    EXPECT_FALSE(otherTook);
    lock.unlock();
    EXPECT_FALSE(lock.heldByCurrentThread());
    std::thread([&] {
        otherTook = lock.try_lock();
        if (otherTook) lock.unlock();
    }).join();
    EXPECT_TRUE(otherTook);
    EXPECT_EQ(lock.contended(), 0u);
}

}  // namespace
