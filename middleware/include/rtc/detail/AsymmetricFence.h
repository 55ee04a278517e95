// Asymmetric fences, for the store-then-load handshakes of the write path.
//
// Two threads that each store one flag and then load the other's (a writer
// announcing itself, then checking that its target still exists; a remover
// clearing the target, then looking for announced writers) need a full fence
// between the store and the load on both sides, or both can miss each other.
// A full fence costs as much as an atomic read-modify-write, on every write.
// When one side runs on every sample and the other rarely (a disconnect, a
// deactivation, a thread that must sleep), the frequent side calls
// lightFence(), which only stops the compiler reordering, and the rare side
// calls heavyFence(), which makes every running thread of the process execute
// a full fence (the kernel's membarrier: about 2 us, it interrupts every core
// running the process, so a contended path waits a little before it resorts
// to one). Where the kernel does not offer it,
// lightFence() is a full fence and heavyFence() an ordinary one, so the pair
// is always correct.
#pragma once

#include <atomic>

namespace RTC {
namespace detail {

// A full fence. ThreadSanitizer does not model fences (and warns about
// them); there the processor's own fence instruction serves, unseen by it.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RTC_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define RTC_THREAD_SANITIZER 1
#endif
inline void fullFence() {
#if defined(RTC_THREAD_SANITIZER) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("mfence" ::: "memory");
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

// Tells the processor that this thread is spinning.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Set once, when the runtime is loaded, if the kernel accepted the process's
// registration for expedited membarrier.
extern std::atomic<bool> g_heavyFenceAvailable;

inline void lightFence() {
    if (g_heavyFenceAvailable.load(std::memory_order_relaxed))
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        fullFence();
}

// Orders this thread's earlier stores before its later loads, and those of
// every other thread that passed a lightFence() (a few microseconds).
void heavyFence();
// True when heavyFence() is the kernel's (and lightFence() only the compiler's).
inline bool heavyFenceAvailable() { return g_heavyFenceAvailable.load(std::memory_order_relaxed); }

}  // namespace detail
}  // namespace RTC
