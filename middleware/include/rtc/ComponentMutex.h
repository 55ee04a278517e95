// ComponentMutex: the one lock of a component (see the rule in rtc/RTC.h).
// A mutex that also knows which thread holds it, so that the runtime can
// refuse to publish from a thread that still holds its component's lock, and
// that counts how often a thread had to wait for it (tests observe with it
// that an operation really waits for the lock).
//
// It is taken on every sample a component publishes, so the free lock costs
// one atomic compare-and-swap to take and a plain store to give back. A
// thread that finds it held spins briefly, then sleeps on a futex; before
// sleeping it registers as a waiter behind a heavy fence, which lets the
// unlocking thread see it with a light one (rtc/AsymmetricFence.h).
#pragma once

#include <rtc/AsymmetricFence.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace RTC {

class ComponentMutex {
  public:
    ComponentMutex() = default;
    ComponentMutex(const ComponentMutex&) = delete;
    ComponentMutex& operator=(const ComponentMutex&) = delete;

    void lock() {
        int expected = 0;
        if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
            lockContended();
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool try_lock() {
        int expected = 0;
        if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
            return false;
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void unlock() {
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_state.store(0, std::memory_order_release);
        detail::lightFence();
        if (m_waiters.load(std::memory_order_relaxed) != 0) wakeOne();
    }
    // True if the calling thread holds the lock.
    bool heldByCurrentThread() const {
        return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // How many lock() calls found the lock held and waited for it.
    unsigned long contended() const { return m_contended.load(std::memory_order_relaxed); }

  private:
    void lockContended();
    void wakeOne();

    std::atomic<int> m_state{0};  // 0 free, 1 held
    std::atomic<int> m_waiters{0};
    std::atomic<std::thread::id> m_owner{};
    std::atomic<unsigned long> m_contended{0};
};

using ComponentLock = std::lock_guard<ComponentMutex>;

}  // namespace RTC
