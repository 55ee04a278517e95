// A connection from an out-port to a data in-port of another process, owned
// by the out-port's slot. Its target (target()) is an InPortTarget<T> of the
// port's sample type:
// - async (the default): put() copies the sample into a bounded queue of
//   preallocated samples and wakes the connection's sender thread, which
//   makes the calls one at a time; the writer never waits on the network;
// - sync: put() makes the call on the writer's thread.
// Each call carries the connection's random id and the next sequence number
// and is bounded by the policy's time-out. A failure of the transport
// (TRANSIENT, COMM_FAILURE, OBJECT_NOT_EXIST, TIMEOUT) drops what is queued
// (counted as failed: stale data is not sent late), backs off 10 ms doubling
// to 1 s, and the first attempt after it checks the peer's interface version
// and sample type again. A call is never repeated (it may have run). Other
// refusals (BAD_PARAM) are counted with no back-off. Destruction stops and
// joins the sender; its call in flight ends within the time-out.
#pragma once

#include <rtc/PortBase.h>

#include <Remote.hh>
#include <memory>
#include <string>

namespace RTC {
namespace detail {

class RemoteConnection {
  public:
    virtual ~RemoteConnection() = default;
    // This connection as the InPortTarget<T> of its sample type, for a slot.
    virtual void* target() = 0;
    virtual const ConnectionPolicy& policy() const = 0;
    // Fills the counters, rate, age and last error of `info`.
    virtual void describe(ConnectionInfo& info) const = 0;
};

// Opens a connection of sample type `dataType` to the in-port at `url`:
// contacts the peer once (interface version, sample type) with the policy's
// time-out. Null with the reason in *error if the peer cannot be used.
std::shared_ptr<RemoteConnection> openRemoteConnection(CORBA::ORB_ptr orb, const std::string& url,
                                                       const ConnectionPolicy& policy,
                                                       const char* dataType, std::string* error);

}  // namespace detail
}  // namespace RTC
