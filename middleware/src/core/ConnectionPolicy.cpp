/*
 * Fills in, checks and words the settings of a connection. A queue length or time-out of 0 means
 * "not set" to withDefaults but is out of range to checkPolicy, so a policy that may hold zeros
 * has to go through withDefaults first.
 */
#include <rtc/ConnectionPolicy.h>

namespace RTC {

ConnectionPolicy defaultConnectionPolicy() {
    ConnectionPolicy policy;
    policy.mode = SEND_ASYNC;
    policy.queue_length = 8;
    policy.on_full = KEEP_NEWEST;
    policy.timeout_ms = 500;
    return policy;
}

// Works on its own copy. Queue length 0 with time-out 20 becomes 8 and 20; mode and on_full stay
// as given.
ConnectionPolicy withDefaults(ConnectionPolicy policy) {
    const ConnectionPolicy defaults = defaultConnectionPolicy();
    if (policy.queue_length == 0) policy.queue_length = defaults.queue_length;
    if (policy.timeout_ms == 0) policy.timeout_ms = defaults.timeout_ms;
    return policy;
}

// An empty result means the policy is valid; otherwise it words the first check that failed. The
// queue length is checked for SEND_SYNC too.
std::string checkPolicy(const ConnectionPolicy& policy) {
    if (policy.mode != SEND_ASYNC && policy.mode != SEND_SYNC) return "unknown send mode";
    if (policy.on_full != KEEP_NEWEST && policy.on_full != KEEP_OLDEST)
        return "unknown queue behaviour";
    if (policy.queue_length < 1 || policy.queue_length > MAX_QUEUE_LENGTH)
        return "queue length " + std::to_string(policy.queue_length) + " is out of range (1 to " +
               std::to_string(MAX_QUEUE_LENGTH) + ")";
    if (policy.timeout_ms < 1 || policy.timeout_ms > MAX_TIMEOUT_MS)
        return "time-out " + std::to_string(policy.timeout_ms) + " ms is out of range (1 to " +
               std::to_string(MAX_TIMEOUT_MS) + " ms)";
    return {};
}

std::string describePolicy(const ConnectionPolicy& policy) {
    const std::string timeout = std::to_string(policy.timeout_ms) + " ms";
    if (policy.mode == SEND_SYNC) return "sync, " + timeout;
    return "async, queue " + std::to_string(policy.queue_length) + ", " +
           (policy.on_full == KEEP_OLDEST ? "keep oldest" : "keep newest") + ", " + timeout;
}

}  // namespace RTC
