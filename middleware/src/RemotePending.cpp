// Placeholders for the out-port's connections to other processes, until the
// transport lands: remote connections are refused with a reason, and the
// policy helpers give the documented default.
#include <rtc/PortBase.h>

namespace RTC {

ConnectionPolicy defaultConnectionPolicy() {
    ConnectionPolicy policy;
    policy.mode = SEND_ASYNC;
    policy.queue_length = 8;
    policy.on_full = KEEP_NEWEST;
    policy.timeout_ms = 500;
    return policy;
}

std::string describePolicy(const ConnectionPolicy& policy) {
    return std::string(policy.mode == SEND_SYNC ? "sync" : "async") + ", queue " +
           std::to_string(policy.queue_length) + ", " +
           (policy.on_full == KEEP_NEWEST ? "keep newest" : "keep oldest") + ", " +
           std::to_string(policy.timeout_ms) + " ms";
}

bool OutPortBase::connectRemote(const std::string& url, const ConnectionPolicy&,
                                std::string* error) {
    if (error)
        *error = "cannot connect " + fullName() + " to " + url +
                 ": remote connections are not built yet";
    return false;
}

bool OutPortBase::disconnect(const std::string&) { return false; }

}  // namespace RTC
