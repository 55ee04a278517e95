// CorbaPort: a component's service port. Each servant registered with
// registerProvider is made reachable from other processes by the manager,
// after the component's constructor and onInitialize have run, under the
// persistent object key "<instance>.<instance_name>", i.e. by the URL
// corbaloc::HOST:PORT/<instance>.<instance_name>. The servant stays owned by
// the component; it is deactivated (after calls in flight have finished)
// before the component is deleted.
#pragma once

#include <omniORB4/CORBA.h>
#include <rtc/PortBase.h>

#include <string>
#include <vector>

namespace RTC {

class CorbaPort : public PortBase {
  public:
    explicit CorbaPort(const char* name) : PortBase(name) {}

    struct Provider {
        std::string instanceName;
        std::string typeName;
        PortableServer::ServantBase* servant;
    };

    bool registerProvider(const char* instance_name, const char* type_name,
                          PortableServer::ServantBase& servant);
    const std::vector<Provider>& providers() const { return m_providers; }

  private:
    std::vector<Provider> m_providers;
};

}  // namespace RTC
