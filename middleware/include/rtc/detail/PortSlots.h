// The state an out-port keeps for delivery: its table of connection slots
// and the deliverer's role with its one-sample mailbox (rtc/PortBase.h says
// how they are used; rtc/OutPort.h uses them).
#pragma once

#include <rtc/detail/ConnectionTarget.h>
#include <rtc/detail/SpinLock.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace RTC {
namespace detail {

// One connection of an out-port. `target` is what write() reads, without a
// lock; the rest is changed under the process-wide registry mutex only.
struct ConnectionSlot {
    std::atomic<ConnectionTargetBase*> target{nullptr};  // null: nothing to deliver to
    std::shared_ptr<ConnectionTargetBase> owned;         // keeps the target alive
    bool reserved = false;  // removed, but writes that saw it may still run

    bool inUse() const { return owned != nullptr; }
};

// Who delivers the port's samples now, and the sample waiting for it.
// The role is taken only under the component's lock: while a sample is
// staged, which costs no atomic instruction beyond that lock, or to deliver
// a sample left while the role was being given up. The deliverer gives it up
// without the lock: a plain store, a light fence, then a look at the
// mailbox; a thread that leaves a sample waits briefly for it to be taken
// (or replaced), else makes a heavy fence before it looks at `busy` again,
// so one of the two always sees the other and no sample is left waiting
// (rtc/detail/AsymmetricFence.h).
struct DeliveryRole {
    std::atomic<bool> busy{false};
    std::atomic<const void*> deliverer{nullptr};  // write record of the thread with the role
    std::uint64_t lastSeq = 0;                    // the deliverer's: the newest sample delivered
    std::atomic<bool> hasMail{false};             // changed under mailLock; looked at without it
    SpinLock mailLock;                            // guards the mailbox; held only to copy or take
    int mailIndex = 0;                            // the mailbox buffer a waiting sample goes to
    std::atomic<std::uint64_t> mailSeq{0};        // changed under mailLock
    const void* mailFrom = nullptr;               // the write record of the thread that left it
};

}  // namespace detail
}  // namespace RTC
