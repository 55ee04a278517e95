// Records, for each servant call from another process, who made it
// (RTC::callerIdentity(), rtc/CallerIdentity.h): the ORB tells it the peer
// of each request as it arrives, on the thread that then serves it.
#pragma once

namespace RTC {
namespace detail {

// Installs the recording into the ORB's request path, right after the ORB is
// created; removes it again before the ORB is destroyed.
void recordCallerIdentities();
void stopRecordingCallerIdentities();

}  // namespace detail
}  // namespace RTC
