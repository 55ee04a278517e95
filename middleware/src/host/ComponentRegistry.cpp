/*
 * Keeps a process's factories and hosted components in two lists behind one mutex; an entry whose
 * rtc is null is just a reserved name. A creation calls reserve(), builds the component without
 * the lock, then calls complete() on success or release() on failure. take() and takeAll() move
 * entries out, so the caller can destroy the components after the lock is gone.
 */
#include "host/ComponentRegistry.h"

#include <algorithm>
#include <cstdlib>

namespace RTC {
namespace detail {

namespace {
std::string idOf(const Factory& factory) {
    return factory.profile.getProperty("implementation_id");
}
}  // namespace

bool ComponentRegistry::addFactory(const Properties& profile, RtcNewFunc create,
                                   RtcDeleteFunc destroy) {
    const std::string id = profile.getProperty("implementation_id");
    if (id.empty() || !create || !destroy) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& f : m_factories)
        if (idOf(*f) == id) return false;
    // The duplicate scan and this insertion share one lock, so two threads cannot both register an
    // id. Each Factory sits behind its own pointer, which keeps the addresses reserve() hands out
    // valid when the vector grows.
    m_factories.push_back(std::make_unique<Factory>(Factory{profile, create, destroy}));
    return true;
}

std::vector<std::string> ComponentRegistry::factoryIds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> ids;
    for (const auto& f : m_factories) ids.push_back(idOf(*f));
    return ids;
}

const Factory* ComponentRegistry::reserve(const std::string& id, std::string& name,
                                          std::string* error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Factory* factory = nullptr;
    for (const auto& f : m_factories)
        if (idOf(*f) == id) factory = f.get();
    if (!factory) {
        *error = "no factory of that id is registered";
        return nullptr;
    }
    const std::string type = factory->profile.getProperty("type_name", id);
    const long maxInstances =
        std::strtol(factory->profile.getProperty("max_instance", "0").c_str(), nullptr, 10);
    // Reservations count too, so components built at once get distinct names
    // and creations in flight count against max_instance.
    const long ofFactory =
        std::count_if(m_components.begin(), m_components.end(),
                      [&](const HostedComponent& h) { return h.factory == factory; });
    // strtol yields 0 for a non-numeric max_instance, and 0 or less means no limit. With a limit
    // of 2, one built component and one reservation, a third creation is refused.
    if (maxInstances > 0 && ofFactory >= maxInstances) {
        *error = "max_instance " + std::to_string(maxInstances) + " reached";
        return nullptr;
    }
    auto taken = [&](const std::string& candidate) {
        return std::any_of(m_components.begin(), m_components.end(),
                           [&](const HostedComponent& h) { return h.name == candidate; });
    };
    // With type name Foo and the names Foo0 and Foo2 in use, the search stops at Foo1.
    int number = 0;
    while (taken(type + std::to_string(number))) ++number;
    name = type + std::to_string(number);
    HostedComponent reservation;
    reservation.name = name;
    reservation.factory = factory;
    m_components.push_back(std::move(reservation));
    return factory;
}

void ComponentRegistry::complete(HostedComponent hosted) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& h : m_components) {
        if (h.rtc == nullptr && h.name == hosted.name) {
            // The component takes over the reservation's position, so lists follow the order of
            // reservation, not of completion.
            h = std::move(hosted);
            return;
        }
    }
}

void ComponentRegistry::release(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it =
        std::find_if(m_components.begin(), m_components.end(),
                     [&](const HostedComponent& h) { return h.rtc == nullptr && h.name == name; });
    if (it != m_components.end()) m_components.erase(it);
}

HostedComponent ComponentRegistry::take(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_components.begin(), m_components.end(),
                           [&](const HostedComponent& h) { return h.rtc && h.name == name; });
    if (it == m_components.end()) return HostedComponent{};
    // Moved out before the erase, because the entry owns the in-port servants. After that the name
    // and its place under max_instance are free for the next reserve().
    HostedComponent hosted = std::move(*it);
    m_components.erase(it);
    return hosted;
}

std::vector<HostedComponent> ComponentRegistry::takeAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<HostedComponent> built, reserved;
    // From A0 built, B0 reserved and A1 built, the caller gets A0 and A1, while B0 stays for its
    // complete() or release().
    for (auto& h : m_components) (h.rtc ? built : reserved).push_back(std::move(h));
    m_components.swap(reserved);
    return built;
}

// The list is a snapshot: the lock ends with the call and does not keep a component from being
// taken afterwards.
std::vector<RTObject_impl*> ComponentRegistry::components() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RTObject_impl*> list;
    for (const auto& h : m_components)
        if (h.rtc) list.push_back(h.rtc);
    return list;
}

RTObject_impl* ComponentRegistry::find(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& h : m_components)
        if (h.rtc && h.name == name) return h.rtc;
    return nullptr;
}

}  // namespace detail
}  // namespace RTC
