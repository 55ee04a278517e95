// Counts heap allocations of the whole program by replacing operator new.
// Include from exactly one source file of a test program.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace alloc_counter {
inline std::atomic<long>& count() {
    static std::atomic<long> n{0};
    return n;
}
}  // namespace alloc_counter

// The replacements are never inlined: where GCC sees malloc or free inside
// one of them it takes a matching new and delete for a mismatch
// (-Wmismatched-new-delete).
__attribute__((noinline)) void* operator new(std::size_t n) {
    alloc_counter::count().fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t n) { return operator new(n); }
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
