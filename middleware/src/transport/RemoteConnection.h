// A connection from an out-port to a data in-port of another process: a
// connection target (rtc/detail/ConnectionTarget.h) that the host opens with
// its ORB and hands to the port.
// - async (the default): deliver() copies the sample into a bounded queue of
//   preallocated samples and wakes the connection's sender thread, which
//   makes the calls one at a time; the writer never waits on the network;
// - sync: deliver() makes the call on the writer's thread.
// Each call carries the connection's random id, the next sequence number,
// its send time on the monotonic clock and the policy's time-out, which
// bounds it (the peer drops a sample that arrives after that time-out: this
// side has counted it as lost). A failure of the transport
// (TRANSIENT, COMM_FAILURE, OBJECT_NOT_EXIST, TIMEOUT) drops what is queued
// (counted as failed: stale data is not sent late), backs off 10 ms doubling
// to 1 s, and the first attempt after it checks the peer's interface version
// and sample type again. A call is never repeated (it may have run). Other
// refusals (BAD_PARAM) are counted with no back-off. Destruction stops and
// joins the sender; its call in flight ends within the time-out.
#pragma once

#include <rtc/ConnectionPolicy.h>
#include <rtc/detail/ConnectionTarget.h>

#include <omniORB4/CORBA.h>
#include <memory>
#include <string>

namespace RTC {
namespace detail {

// Opens a connection of sample type `dataType` to the in-port at `url`:
// contacts the peer once (interface version, sample type) with the policy's
// time-out. Null with the reason in *error if the peer cannot be used. The
// policy must be usable (checkPolicy).
std::shared_ptr<ConnectionTargetBase> openRemoteConnection(CORBA::ORB_ptr orb,
                                                           const std::string& url,
                                                           const ConnectionPolicy& policy,
                                                           const char* dataType,
                                                           std::string* error);

}  // namespace detail
}  // namespace RTC
