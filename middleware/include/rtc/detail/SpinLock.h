// SpinLock: a lock for a few nanoseconds of work (copying one sample), never
// held across a call into other code. Cheaper than a mutex when uncontended.
#pragma once

#include <atomic>
#include <thread>

namespace RTC {

class SpinLock {
  public:
    void lock() {
        for (int spins = 0; m_flag.test_and_set(std::memory_order_acquire); ++spins) {
            if (spins > 64) std::this_thread::yield();
        }
    }
    void unlock() { m_flag.clear(std::memory_order_release); }

  private:
    std::atomic_flag m_flag = ATOMIC_FLAG_INIT;
};

}  // namespace RTC
