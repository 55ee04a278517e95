// ComponentMutex: the one lock of a component (see the rule in rtc/RTC.h).
// A std::mutex that also knows which thread holds it, so that the runtime can
// refuse to publish from a thread that still holds its component's lock, and
// that counts how often a thread had to wait for it (tests observe with it
// that an operation really waits for the lock; the count costs nothing while
// the lock is free).
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace RTC {

class ComponentMutex {
  public:
    void lock() {
        if (!m_mutex.try_lock()) {
            m_contended.fetch_add(1, std::memory_order_relaxed);
            m_mutex.lock();
        }
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool try_lock() {
        if (!m_mutex.try_lock()) return false;
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void unlock() {
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
    }
    // True if the calling thread holds the lock.
    bool heldByCurrentThread() const {
        return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // How many lock() calls found the lock held and waited for it.
    unsigned long contended() const { return m_contended.load(std::memory_order_relaxed); }

  private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    std::atomic<unsigned long> m_contended{0};
};

using ComponentLock = std::lock_guard<ComponentMutex>;

}  // namespace RTC
