// ComponentMutex: the one lock of a component (see the rule in rtc/RTC.h).
// A mutex that also knows which thread holds it, so that the runtime can
// refuse to publish from a thread that still holds its component's lock, and
// that counts how often a thread had to wait for it (tests observe with it
// that an operation really waits for the lock).
//
// A futex lock, inline because it is taken on every sample a component
// publishes: one compare-and-swap to take it when free, one exchange to give
// it back (which also tells whether a thread sleeps on it). A thread that
// finds it held spins briefly, then sleeps.
#pragma once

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
        int expected = FREE;
        if (!m_state.compare_exchange_strong(expected, HELD, std::memory_order_acquire,
                                             std::memory_order_relaxed))
            lockContended();
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool try_lock() {
        int expected = FREE;
        if (!m_state.compare_exchange_strong(expected, HELD, std::memory_order_acquire,
                                             std::memory_order_relaxed))
            return false;
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void unlock() {
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        if (m_state.exchange(0, std::memory_order_release) == SLEEPERS) wakeOne();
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

    static constexpr int FREE = 0, HELD = 1, SLEEPERS = 2;  // held, and a thread may sleep on it
    std::atomic<int> m_state{FREE};
    std::atomic<std::thread::id> m_owner{};
    std::atomic<unsigned long> m_contended{0};
};

using ComponentLock = std::lock_guard<ComponentMutex>;

}  // namespace RTC
