/*
 * Adds servants to a port's list of providers, refusing a null, empty or already used instance
 * name; a null type name is stored as empty.
 */
#include <rtc/CorbaPort.h>

namespace RTC {

bool CorbaPort::registerProvider(const char* instance_name, const char* type_name,
                                 PortableServer::ServantBase& servant) {
    if (!instance_name || !*instance_name) return false;
    for (const auto& provider : m_providers)
        if (provider.instanceName == instance_name) return false;
    m_providers.push_back({instance_name, type_name ? type_name : "", &servant});
    return true;
}

}  // namespace RTC
