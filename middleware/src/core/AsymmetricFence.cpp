// The heavy side of the asymmetric fences (rtc/detail/AsymmetricFence.h).
#include <rtc/detail/AsymmetricFence.h>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace RTC {
namespace detail {

namespace {

long membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }

// Succeeds when the kernel lists the private expedited command and registration returns 0.
// Registration has to come first: membarrier refuses that command to a process that has not
// registered.
bool registerForHeavyFences() {
    const long supported = membarrier(MEMBARRIER_CMD_QUERY);
    if (supported < 0 || !(supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

std::atomic<bool> g_heavyFenceAvailable{registerForHeavyFences()};

// Where registration failed, the fence of the calling thread is all this gives.
void heavyFence() {
    fullFence();
    if (g_heavyFenceAvailable.load(std::memory_order_relaxed))
        membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
}

}  // namespace detail
}  // namespace RTC
