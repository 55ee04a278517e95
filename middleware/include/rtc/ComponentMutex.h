// ComponentMutex: the one lock of a component (see the rule in rtc/RTC.h),
// also the lock of the in-ports' ring buffers. A mutex that also knows which
// thread holds it, so that the runtime can refuse to publish from a thread
// that still holds its component's lock, and that counts how often a thread
// had to wait for it (tests observe with it that an operation really waits).
//
// It is taken on every sample a component publishes and receives, usually
// by the same thread time after time, so it is biased: once one thread has
// taken it BIAS_AFTER times in a row, that thread takes and gives it back
// with plain stores and light fences, no atomic read-modify-write. The
// first other thread to take it takes the lock word with a compare-and-swap,
// withdraws the bias for good, makes a heavy fence (rtc/detail/AsymmetricFence.h)
// and waits for the biased thread to leave, if it is inside: a Dekker
// handshake in which the biased side stores "inside" and then looks at the
// lock word and the bias. From then on the lock is an ordinary one (a
// compare-and-swap each time): a bias never moves to another thread, so the
// "inside" flag only ever belongs to one thread, and a lock shared by
// threads costs one heavy fence in its life. (A try_lock() that finds the
// biased thread inside fails and leaves the bias in place.) Without heavy
// fences (old kernels) the lock is never biased.
//
// A thread that finds the lock word held spins briefly, then sleeps on a
// futex; before sleeping it registers as a waiter behind a heavy fence,
// which lets the unlocking thread see it with a light one.
#pragma once

#include <rtc/detail/AsymmetricFence.h>

#include <atomic>
#include <mutex>

namespace RTC {

namespace detail {
// A byte of each thread's static TLS block: its address tells the running
// thread apart from every other live thread in one instruction.
extern __thread char t_threadTag __attribute__((tls_model("initial-exec")));
inline const void* currentThreadTag() { return &t_threadTag; }
}  // namespace detail

class ComponentMutex {
  public:
    // Acquisitions in a row by the first thread after which the lock is
    // biased to it.
    static constexpr int BIAS_AFTER = 256;

    ComponentMutex() = default;
    ComponentMutex(const ComponentMutex&) = delete;
    ComponentMutex& operator=(const ComponentMutex&) = delete;

    void lock() {
        const void* self = detail::currentThreadTag();
        if (m_bias.load(std::memory_order_relaxed) == self && enterBiased(self)) return;
        lockWord(self);
    }
    // Takes the lock if no other thread holds it, without waiting.
    bool try_lock() {
        const void* self = detail::currentThreadTag();
        if (m_bias.load(std::memory_order_relaxed) == self && enterBiased(self)) return true;
        int expected = 0;
        if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
            return false;
        if (!settleBias(self, false)) {
            releaseWord();
            return false;
        }
        m_owner.store(self, std::memory_order_relaxed);
        return true;
    }
    void unlock() {
        m_owner.store(nullptr, std::memory_order_relaxed);
        if (m_heldBiased) {
            m_heldBiased = false;
            m_biasedInside.store(false, std::memory_order_release);
            return;
        }
        releaseWord();
    }
    // True if the calling thread holds the lock.
    bool heldByCurrentThread() const {
        return m_owner.load(std::memory_order_relaxed) == detail::currentThreadTag();
    }

    // True while the lock is biased to the calling thread.
    bool biasedToCurrentThread() const {
        return m_bias.load(std::memory_order_relaxed) == detail::currentThreadTag();
    }

    // How many lock() calls found the lock held and waited for it.
    unsigned long contended() const { return m_contended.load(std::memory_order_relaxed); }

  private:
    // The biased thread's way in: "inside", a light fence, then the lock word
    // and the bias must still be free and its own (pairs with the heavy fence
    // of withdrawBias).
    bool enterBiased(const void* self) {
        m_biasedInside.store(true, std::memory_order_relaxed);
        detail::lightFence();
        if (m_state.load(std::memory_order_acquire) == 0 &&
            m_bias.load(std::memory_order_acquire) == self) {
            m_heldBiased = true;
            m_owner.store(self, std::memory_order_relaxed);
            return true;
        }
        m_biasedInside.store(false, std::memory_order_release);
        return false;
    }
    void releaseWord() {
        m_state.store(0, std::memory_order_release);
        detail::lightFence();
        if (m_waiters.load(std::memory_order_relaxed) != 0) wakeOne();
    }
    // With the lock word held: withdraws another thread's bias for good and
    // waits for that thread to leave (if `mayWait` is not set and it is
    // inside: puts the bias back and returns false), or counts the calling
    // thread's run towards a bias of its own.
    bool settleBias(const void* self, bool mayWait) {
        const void* bias = m_bias.load(std::memory_order_relaxed);
        if (bias == self) return true;
        if (bias) return withdrawBias(bias, mayWait);
        if (m_runHolder != self) {
            m_runHolder = self;
            m_run = 0;
        }
        if (++m_run >= BIAS_AFTER && !m_biasWithdrawn && detail::heavyFenceAvailable())
            m_bias.store(self, std::memory_order_relaxed);
        return true;
    }
    // The way in for every thread but the biased one (and for it when its
    // own way fails): the lock word.
    void lockWord(const void* self);
    bool withdrawBias(const void* bias, bool mayWait);
    void lockContended();
    void wakeOne();

    std::atomic<int> m_state{0};  // the lock word: 0 free, 1 held
    std::atomic<int> m_waiters{0};
    std::atomic<const void*> m_bias{nullptr};  // the thread the lock is biased to; changed
                                               // only with the lock word held
    std::atomic<bool> m_biasedInside{false};   // the biased thread is in, or trying to get in
    bool m_heldBiased = false;                 // the holder's: taken without the lock word
    bool m_biasWithdrawn = false;              // with the lock word: never biased again
    const void* m_runHolder = nullptr;         // with the lock word: who took it last,
    int m_run = 0;                             // and how many times in a row
    std::atomic<const void*> m_owner{nullptr};
    std::atomic<unsigned long> m_contended{0};
};

using ComponentLock = std::lock_guard<ComponentMutex>;

}  // namespace RTC
