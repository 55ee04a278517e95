// Records, for each servant call from another process, who made it
// (RTC::callerIdentity(), rtc/CallerIdentity.h): the ORB tells it the peer
// of each request as it arrives, on the thread that then serves it.
//
// With keys, the same place checks the caller's role (rtc/Roles.h) before the
// request reaches its servant, and counts the refusals.
#pragma once

#include <rtc/Roles.h>

#include <array>
#include <cstdint>

namespace RTC {
namespace detail {

// Installs the recording into the ORB's request path, right after the ORB is
// created; removes it again before the ORB is destroyed.
void recordCallerIdentities();
void stopRecordingCallerIdentities();

// Calls this process refused by the role check, indexed by the caller's role.
std::array<std::uint64_t, ROLE_COUNT> roleRefusals();

}  // namespace detail
}  // namespace RTC
