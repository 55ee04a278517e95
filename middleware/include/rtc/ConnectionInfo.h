// One connection of an out-port as tools see it: what it delivers to, how,
// and how that goes. Every kind of connection (in this process, to another
// process) describes itself in these terms.
#pragma once

#include <rtc/ConnectionPolicy.h>

#include <cstdint>
#include <string>

namespace RTC {

struct ConnectionInfo {
    // "<instance>.<port>" of the receiving port in this process, or its URL
    // "corbaloc::HOST:PORT/<instance>.<port>" in another one.
    std::string peer;
    bool remote = false;                // the receiver is in another process
    std::string policy;                 // the policy in words, or "in process"
    ConnectionPolicy policySettings{};  // the policy the connection was made with
    std::uint64_t delivered = 0;        // samples the receiver took
    std::uint64_t failed = 0;           // samples lost to a failed delivery
    std::uint64_t dropped = 0;          // samples dropped by a full send queue
    double rateHz = 0;                  // delivered per second over the last one to two seconds
    // A sample was delivered: lastAgeS is the age of the last one's stamp on
    // this process's wall clock, negative if the stamp is ahead of it (the
    // source's clock is ahead). Not stamped: no sample yet (lastAgeS -1).
    bool stamped = false;
    double lastAgeS = -1;
    std::string lastError;  // empty while the last delivery succeeded
};

}  // namespace RTC
