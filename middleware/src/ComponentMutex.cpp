// The slow paths of ComponentMutex (rtc/ComponentMutex.h): waiting for a held
// lock, and waking a waiter.
#include <rtc/ComponentMutex.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace RTC {

namespace {

constexpr int SPINS_BEFORE_SLEEPING = 100;

void futex(std::atomic<int>& word, int operation, int value) {
    syscall(SYS_futex, reinterpret_cast<int*>(&word), operation, value, nullptr, nullptr, 0);
}

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

void ComponentMutex::lockContended() {
    m_contended.fetch_add(1, std::memory_order_relaxed);
    auto tryTake = [this] {
        int expected = FREE;
        return m_state.compare_exchange_strong(expected, HELD, std::memory_order_acquire,
                                               std::memory_order_relaxed);
    };
    for (int spin = 0; spin < SPINS_BEFORE_SLEEPING; ++spin) {
        if (m_state.load(std::memory_order_relaxed) == FREE && tryTake()) return;
        pause();
    }
    // Marked as slept on, the lock wakes a sleeper when it is given back; the
    // thread that takes it this way keeps the mark, as others may still sleep.
    while (m_state.exchange(SLEEPERS, std::memory_order_acquire) != FREE)
        futex(m_state, FUTEX_WAIT_PRIVATE, SLEEPERS);
}

void ComponentMutex::wakeOne() { futex(m_state, FUTEX_WAKE_PRIVATE, 1); }

}  // namespace RTC
