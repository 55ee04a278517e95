// The host's control object, offered at the reserved key "manager"
// (corbaloc::HOST:PORT/manager) once the ORB is up: a tool lists, creates,
// deletes, wires and drives the components of this host, and reads out-ports
// through subscriptions (Subscriptions.h). Operations run on ORB threads;
// every refusal raises RTC::ControlError with one plain sentence.
//
// Components are looked up by name on every call. A deletion through this
// object waits for the other calls that are using a component of this host
// (a shared lock, taken exclusively by delete_component only), so no call
// works on a component that is being deleted; pull() waits without it.
#pragma once

#include <rtc/Manager.h>

#include <Remote.hh>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "control/ControlNames.h"
#include "control/Subscriptions.h"
#include "host/HostControl.h"
#include "host/OrbEndpoint.h"

namespace RTC {
namespace detail {

// The URL of another host's in-port as that host names itself: for
// "corbaloc::H:P/<key>", its control object's url (the same host reached by
// a name or by an address gives the same answer) followed by "/<key>". Asks
// within `timeoutMs`, past connections a restart of that host left broken;
// returns `url` as it is when it is no corbaloc URL or nothing answers.
std::string peerIdentityUrl(CORBA::ORB_ptr orb, const std::string& url, unsigned long timeoutMs);

class ControlObject : public virtual POA_RTC::Control,
                      public virtual PortableServer::RefCountServantBase,
                      public HostControl {
  public:
    // Components a host takes through its control object (those of its
    // command line count too).
    static constexpr std::size_t MAX_COMPONENTS = 256;
    // `shutdownLater` asks for the host's shutdown from a thread of its own
    // (the teardown withdraws this object, which waits for the calling one).
    ControlObject(Manager& manager, OrbEndpoint& endpoint, std::function<void()> shutdownLater);

    // Drops every subscription and wakes the pulls waiting; done before the
    // object is withdrawn at teardown, and before any component goes.
    void close() override { m_subscriptions.close(); }
    PortableServer::ServantBase* servant() override { return this; }

    char* interface_id() override;
    char* host_name() override;
    char* url() override;
    char* start_id() override;

    ComponentStateSeq* list() override;
    StringSeq* factories() override;
    StringSeq* modules() override;
    void load(const char* module_name) override;
    char* create(const char* implementation_id) override;
    void delete_component(const char* instance) override;

    void connect(const char* out_port, const char* in_port,
                 const ConnectionPolicy& policy) override;
    void disconnect(const char* out_port, const char* in_port) override;

    void activate(const char* instance) override;
    void deactivate(const char* instance) override;
    void reset(const char* instance) override;
    void set_rate(const char* instance, CORBA::Double hz) override;

    CORBA::Object_ptr service(const char* instance, const char* name) override;

    CORBA::ULong subscribe(const char* out_port, CORBA::ULong depth) override;
    PulledSampleSeq* pull(CORBA::ULong subscription, CORBA::ULong wait_ms,
                          CORBA::ULongLong& dropped) override;
    void unsubscribe(CORBA::ULong subscription) override;

    void shutdown() override;
    RoleRefusalSeq* refusals() override;

  private:
    RTObject_impl& component(const std::string& instance) const;
    // The component of port `name` ("inst.port"), with the name's parts.
    RTObject_impl& owner(const std::string& name, PortName& parts) const;
    OutPortBase& outPort(const std::string& name) const;
    InPortBase& inPort(const std::string& name) const;
    // The in-port of this process that `name` means ("inst.port", or a URL of
    // this very host), or null for an in-port of another host.
    InPortBase* localInPort(const std::string& name) const;

    Manager& m_manager;
    OrbEndpoint& m_endpoint;
    std::function<void()> m_shutdownLater;
    const std::string m_startId;  // random, chosen once per host start
    std::shared_mutex m_components;
    std::mutex m_creating;  // held around the count of components and a creation
    Subscriptions m_subscriptions;
};

}  // namespace detail
}  // namespace RTC
