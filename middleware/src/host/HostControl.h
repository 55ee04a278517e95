// What the host needs of its control object: a servant to offer at the key
// "manager" from the ORB's start, and close(), which drops its subscriptions
// and wakes the pulls waiting (the teardown's first step, before the object
// is withdrawn). The control room makes it (control/ControlObject.cpp), so
// the host names no part of it.
#pragma once

#include <omniORB4/CORBA.h>

#include <functional>
#include <memory>

namespace RTC {

class Manager;

namespace detail {

class OrbEndpoint;

class HostControl {
  public:
    virtual ~HostControl() = default;
    virtual PortableServer::ServantBase* servant() = 0;
    virtual void close() = 0;
};

// `shutdownLater` asks for the host's shutdown from a thread of its own
// (the teardown withdraws the object, which waits for the calling one).
std::unique_ptr<HostControl> makeHostControl(Manager& manager, OrbEndpoint& endpoint,
                                             std::function<void()> shutdownLater);

}  // namespace detail
}  // namespace RTC
