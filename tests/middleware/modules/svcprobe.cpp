// A test module: a component offering the Echo service on a service port,
// registered three times: as "svcprobe" and as "svcprobe_twin", a second
// factory of the same type name (whose instances must get names of their
// own), both at most 2 instances; and as "svcprobe_many", without a limit of
// its own (for the host's cap on components).
#include <rtc/RTC.h>

#include <echo.hh>

namespace {
const char* svcprobe_spec[] = {"implementation_id", "svcprobe", "type_name", "svcprobe",
                               "max_instance",      "2",        ""};
const char* twin_spec[] = {
    "implementation_id", "svcprobe_twin", "type_name", "svcprobe", "max_instance", "2", ""};
const char* many_spec[] = {"implementation_id", "svcprobe_many", "type_name", "svcprobe", ""};

class EchoSVC_impl : public virtual POA_Echo, public virtual PortableServer::RefCountServantBase {
  public:
    CORBA::Long twice(CORBA::Long x) override { return 2 * x; }
};

class svcprobe : public RTC::DataFlowComponentBase {
  public:
    explicit svcprobe(RTC::Manager* m) : RTC::DataFlowComponentBase(m), m_port("Echo") {
        m_port.registerProvider("echo", "Echo", m_echo);
        registerPort(m_port);
    }

  private:
    RTC::CorbaPort m_port;
    EchoSVC_impl m_echo;
};
}  // namespace

RTC_MODULE_EXPORT void svcprobeInit(RTC::Manager* manager) {
    for (const char** spec : {svcprobe_spec, twin_spec, many_spec})
        manager->registerFactory(RTC::Properties(spec, 2147483647), RTC::Create<svcprobe>,
                                 RTC::Delete<svcprobe>);
}
