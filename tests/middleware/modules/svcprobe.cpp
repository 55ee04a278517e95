// A test module: a component offering the Echo service on a service port.
#include <rtc/RTC.h>

#include <echo.hh>

namespace {
const char* svcprobe_spec[] = {"implementation_id", "svcprobe", "type_name", "svcprobe",
                               "max_instance",      "2",        ""};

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
    RTC::Properties profile(svcprobe_spec, 2147483647);
    manager->registerFactory(profile, RTC::Create<svcprobe>, RTC::Delete<svcprobe>);
}
