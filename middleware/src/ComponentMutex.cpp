// The slow paths of ComponentMutex (rtc/ComponentMutex.h): waiting for a held
// lock, and waking a waiter.
#include <rtc/ComponentMutex.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace RTC {

namespace {

constexpr int SPINS_BEFORE_SLEEPING = 1000;

void futex(std::atomic<int>& word, int operation, int value) {
    syscall(SYS_futex, reinterpret_cast<int*>(&word), operation, value, nullptr, nullptr, 0);
}

}  // namespace

void ComponentMutex::lockContended() {
    m_contended.fetch_add(1, std::memory_order_relaxed);
    auto tryTake = [this] {
        int expected = 0;
        return m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                               std::memory_order_relaxed);
    };
    for (int spin = 0; spin < SPINS_BEFORE_SLEEPING; ++spin) {
        if (m_state.load(std::memory_order_relaxed) == 0 && tryTake()) return;
        detail::pause();
    }
    // Registered before the heavy fence, the waiter is seen by every unlock
    // whose release it could miss below (rtc/AsymmetricFence.h).
    m_waiters.fetch_add(1, std::memory_order_seq_cst);
    detail::heavyFence();
    while (!tryTake()) futex(m_state, FUTEX_WAIT_PRIVATE, 1);
    m_waiters.fetch_sub(1, std::memory_order_relaxed);
}

void ComponentMutex::wakeOne() { futex(m_state, FUTEX_WAKE_PRIVATE, 1); }

}  // namespace RTC
