// The component lock under contention: one holder at a time, every waiter
// woken (a lost wake-up hangs, which the watchdog turns into a failure), and
// the holder and the waits it caused are known.
#include <gtest/gtest.h>
#include <rtc/ComponentMutex.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../common/lock_wait.h"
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

// Takes and releases `lock` often enough in a row to bias it to this thread.
void biasTo(RTC::ComponentMutex& lock) {
    for (int i = 0; i <= RTC::ComponentMutex::BIAS_AFTER; ++i) RTC::ComponentLock hold(lock);
}

// A fresh lock is biased to one thread, then that thread and two others take
// it at once: the first other one withdraws the bias and waits for the
// biased thread to leave. Round after round, no two threads are ever inside
// and no increment is lost.
TEST(ComponentMutex, BiasedThreadAndOthersExcludeEachOther) {
    constexpr int ROUNDS = 30, THREADS = 3, TAKES = 3000;
    long counter = 0;
    std::atomic<int> inside{0}, overlaps{0}, biasedRounds{0};
    within::finishOrAbort("biased lock", [&] {
        for (int round = 0; round < ROUNDS; ++round) {
            RTC::ComponentMutex lock;
            std::atomic<bool> go{false};
            setup::onThreads(THREADS, [&](int t) {
                if (t == 0) {
                    biasTo(lock);
                    if (lock.biasedToCurrentThread()) biasedRounds.fetch_add(1);
                    go = true;
                }
                while (!go) std::this_thread::yield();
                for (int i = 0; i < TAKES; ++i) {
                    RTC::ComponentLock hold(lock);
                    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                    ++counter;
                    inside.fetch_sub(1);
                }
            });
        }
    });
    EXPECT_EQ(counter, long(ROUNDS) * THREADS * TAKES);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(biasedRounds.load(), ROUNDS);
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

// A lock biased to its holder: another thread's try fails while it is held
// and leaves the bias; a lock() of another thread waits for the biased
// holder and withdraws the bias for good.
TEST(ComponentMutex, ABiasedHolderIsWaitedForAndKnown) {
    RTC::ComponentMutex lock;
    biasTo(lock);
    ASSERT_TRUE(lock.biasedToCurrentThread());
    lock.lock();
    EXPECT_TRUE(lock.heldByCurrentThread());
    bool otherTook = true;
    std::thread([&] { otherTook = lock.try_lock(); }).join();
    EXPECT_FALSE(otherTook);
    EXPECT_TRUE(lock.biasedToCurrentThread());
    lock.unlock();

    long shared = 0;
    EXPECT_TRUE(lock_wait::call_waits_for_lock(
        lock,
        [&] {
            RTC::ComponentLock hold(lock);
            shared = 2;
        },
        [&] { shared = 1; }));
    EXPECT_EQ(shared, 2);
    EXPECT_FALSE(lock.biasedToCurrentThread());
    biasTo(lock);
    EXPECT_FALSE(lock.biasedToCurrentThread());
    std::thread([&] {
        otherTook = lock.try_lock();
        if (otherTook) lock.unlock();
    }).join();
    EXPECT_TRUE(otherTook);
}

}  // namespace
