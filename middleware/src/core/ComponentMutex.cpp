// The slow paths of ComponentMutex (rtc/ComponentMutex.h): waiting for a held
// lock, and waking a waiter.
#include <rtc/ComponentMutex.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <thread>

namespace RTC {

namespace detail {
__thread char t_threadTag __attribute__((tls_model("initial-exec"))) = 0;
}  // namespace detail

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
    // whose release it could miss below (rtc/detail/AsymmetricFence.h).
    m_waiters.fetch_add(1, std::memory_order_seq_cst);
    detail::heavyFence();
    while (!tryTake()) futex(m_state, FUTEX_WAIT_PRIVATE, 1);
    m_waiters.fetch_sub(1, std::memory_order_relaxed);
}

void ComponentMutex::lockWord(const void* self) {
    int expected = 0;
    if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                         std::memory_order_relaxed))
        lockContended();
    settleBias(self, true);
    m_owner.store(self, std::memory_order_relaxed);
}

bool ComponentMutex::withdrawBias(const void* bias, bool mayWait) {
    m_bias.store(nullptr, std::memory_order_relaxed);
    // Either the biased thread sees the lock word held (and the bias gone)
    // after its own store, or this thread sees that store here.
    detail::heavyFence();
    if (m_biasedInside.load(std::memory_order_acquire)) {
        if (!mayWait) {
            m_bias.store(bias, std::memory_order_relaxed);
            return false;
        }
        m_contended.fetch_add(1, std::memory_order_relaxed);
        for (int spin = 0; m_biasedInside.load(std::memory_order_acquire); ++spin) {
            if (spin < SPINS_BEFORE_SLEEPING)
                detail::pause();
            else
                std::this_thread::yield();
        }
    }
    m_biasWithdrawn = true;
    return true;
}

void ComponentMutex::wakeOne() { futex(m_state, FUTEX_WAKE_PRIVATE, 1); }

}  // namespace RTC
