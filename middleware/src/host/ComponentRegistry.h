// The component factories of a process and the components made from them,
// with their instance names: <type_name><n>, n the lowest number for which
// no component of the process (whatever its factory) has that name, so a
// component that is created again gets its old name (and URLs) back, and two
// factories of one type name never hand out the same name. Thread-safe; the
// components themselves are built and destroyed by the caller, outside the
// registry's lock.
#pragma once

#include <omniORB4/CORBA.h>
#include <rtc/Properties.h>
#include <rtc/RTObject.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace RTC {
namespace detail {

struct Factory {
    Properties profile;
    RtcNewFunc create;
    RtcDeleteFunc destroy;
};

// A component of this process and the objects it offers: its services and
// the servants of its in-ports (owned here).
struct HostedComponent {
    std::string name;
    RTObject_impl* rtc = nullptr;  // null while the name is only reserved
    const Factory* factory = nullptr;
    std::vector<std::pair<std::string, PortableServer::ServantBase*>> services;  // key, servant
    std::vector<std::unique_ptr<PortableServer::ServantBase>> inPortServants;
};

class ComponentRegistry {
  public:
    // False for an empty id, a missing function or an id already registered.
    bool addFactory(const Properties& profile, RtcNewFunc create, RtcDeleteFunc destroy);
    std::vector<std::string> factoryIds() const;

    // Reserves the next instance name for a component of factory `id` while
    // it is being built; a reservation counts against the factory's
    // max_instance but is not listed among the components. Null with a
    // one-line *error for an unknown id or a factory at its max_instance.
    const Factory* reserve(const std::string& id, std::string& name, std::string* error);
    // Puts a built component in place of its name's reservation.
    void complete(HostedComponent hosted);
    // Drops the reservation of `name` (the component could not be built).
    void release(const std::string& name);

    // Removes a built component and returns it; rtc is null if there is none.
    HostedComponent take(const std::string& name);
    // Removes every built component and returns them, oldest first
    // (reservations stay: their creations are still under way).
    std::vector<HostedComponent> takeAll();

    // The built components, oldest first.
    std::vector<RTObject_impl*> components() const;
    // The built component of that name, or null.
    RTObject_impl* find(const std::string& name) const;

  private:
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Factory>> m_factories;
    std::vector<HostedComponent> m_components;
};

}  // namespace detail
}  // namespace RTC
