// Observes whether a call waits for a component's lock, without guessing with
// sleeps: the test thread holds the lock and runs the call on another thread
// until the call has either returned or is blocked in the lock's lock() (its
// contended() count grew). A service that changes state only under the lock
// cannot have changed anything at that point.
#pragma once

#include <rtc/ComponentMutex.h>

#include <atomic>
#include <functional>
#include <thread>

namespace lock_wait {

// Holds `lock` and runs `call` on a second thread. If the call blocks on the
// lock, `while_blocked` runs on this thread with the lock still held, then
// the lock is released and the call finishes. Returns true if the call waited
// for the lock, false if it returned without ever waiting.
inline bool call_waits_for_lock(RTC::ComponentMutex& lock, const std::function<void()>& call,
                                const std::function<void()>& while_blocked = {}) {
    std::atomic<bool> returned{false};
    bool waited = false;
    std::thread caller;
    {
        RTC::ComponentLock hold(lock);
        const unsigned long before = lock.contended();
        caller = std::thread([&] {
            call();
            returned = true;
        });
        while (!returned && lock.contended() == before) std::this_thread::yield();
        waited = lock.contended() != before;
        if (waited && while_blocked) while_blocked();
    }
    caller.join();
    return waited;
}

}  // namespace lock_wait
