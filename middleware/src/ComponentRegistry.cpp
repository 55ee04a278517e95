/*
 * Keeps the factories modules register and the list of components built from them, with one mutex
 * over both. A component enters in two steps so that no lock is held while its constructor runs:
 * reserve() picks a name and stores an entry whose rtc is null, then complete() fills that entry
 * in, or release() drops it if creation fails. take() and takeAll() move entries out to the
 * caller, who can then stop and delete components without holding the mutex.
 */
#include "ComponentRegistry.h"

#include <algorithm>
#include <cstdlib>

namespace RTC {
namespace detail {

namespace {
std::string idOf(const Factory& factory) {
    return factory.profile.getProperty("implementation_id");
}
}  // namespace

// Refuses an empty id, a missing function or an id already registered. Each factory sits in its
// own heap block, so the Factory pointers held by components stay valid when m_factories grows.
bool ComponentRegistry::addFactory(const Properties& profile, RtcNewFunc create,
                                   RtcDeleteFunc destroy) {
    const std::string id = profile.getProperty("implementation_id");
    if (id.empty() || !create || !destroy) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& f : m_factories)
        if (idOf(*f) == id) return false;
    m_factories.push_back(std::make_unique<Factory>(Factory{profile, create, destroy}));
    return true;
}

std::vector<std::string> ComponentRegistry::factoryIds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> ids;
    for (const auto& f : m_factories) ids.push_back(idOf(*f));
    return ids;
}

// On success `name` holds the reserved name; on failure the result is null and `*error` is written
// without a check, so `error` must not be null.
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
    // A missing, zero or non-numeric max_instance parses to 0, which means no limit.
    const long maxInstances =
        std::strtol(factory->profile.getProperty("max_instance", "0").c_str(), nullptr, 10);
    // Reserved names count as used, so components built at once get distinct names.
    std::vector<int> used;
    for (const auto& hosted : m_components) {
        const std::string& n = hosted.name;
        if (hosted.factory == factory && n.compare(0, type.size(), type) == 0)
            used.push_back(std::atoi(n.c_str() + type.size()));
    }
    if (maxInstances > 0 && static_cast<long>(used.size()) >= maxInstances) {
        *error = "max_instance " + std::to_string(maxInstances) + " reached";
        return nullptr;
    }
    // Takes the lowest free number, so gaps are filled again: with Foo0 and Foo2 in use, the next
    // component is Foo1.
    int number = 0;
    while (std::find(used.begin(), used.end(), number) != used.end()) ++number;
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
        // A null rtc marks a reservation, so a finished component of the same name is not
        // overwritten.
        if (h.rtc == nullptr && h.name == hosted.name) {
            h = std::move(hosted);
            return;
        }
    }
}

void ComponentRegistry::release(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_components.erase(
        std::find_if(m_components.begin(), m_components.end(),
                     [&](const HostedComponent& h) { return h.rtc == nullptr && h.name == name; }));
}

// Entries still under construction are passed over. When nothing matches, the caller gets a
// default entry, whose rtc is null.
HostedComponent ComponentRegistry::take(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_components.begin(), m_components.end(),
                           [&](const HostedComponent& h) { return h.rtc && h.name == name; });
    if (it == m_components.end()) return HostedComponent{};
    HostedComponent hosted = std::move(*it);
    m_components.erase(it);
    return hosted;
}

// The result can include reservations, so callers must check rtc before using it.
std::vector<HostedComponent> ComponentRegistry::takeAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<HostedComponent> all;
    all.swap(m_components);
    return all;
}

std::vector<RTObject_impl*> ComponentRegistry::components() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RTObject_impl*> list;
    for (const auto& h : m_components)
        if (h.rtc) list.push_back(h.rtc);
    return list;
}

}  // namespace detail
}  // namespace RTC
