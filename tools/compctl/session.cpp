#include "session.h"

#include <rtc/InterfaceVersion.h>

namespace compctl {

std::string hostWords(const std::string& host) { return "the host at " + host; }

std::string portWords(const Address& port) { return "port " + port.local() + " at " + port.host; }

Session::Session(unsigned long timeoutMs) : m_timeoutMs(timeoutMs) {
    int argc = 1;
    char name[] = "compctl";
    char* argv[] = {name, nullptr};
    m_orb = CORBA::ORB_init(argc, argv);
    omniORB::setClientConnectTimeout(static_cast<CORBA::ULong>(timeoutMs));
}

Session::~Session() {
    m_inPorts.clear();
    m_controls.clear();
    try {
        m_orb->destroy();
    } catch (const CORBA::Exception&) {
        // Nothing left to do on the way out.
    }
}

CORBA::Object_ptr Session::resolve(const std::string& url, const std::string& what) {
    CORBA::Object_var object = call(what, [&] { return m_orb->string_to_object(url.c_str()); });
    if (CORBA::is_nil(object)) throw Failure("no object at " + url);
    omniORB::setClientCallTimeout(object, static_cast<CORBA::ULong>(m_timeoutMs));
    return object._retn();
}

RTC::Control_ptr Session::control(const std::string& host) {
    auto found = m_controls.find(host);
    if (found != m_controls.end()) return found->second.in();
    const std::string what = hostWords(host);
    CORBA::Object_var object = resolve(controlUrl(host), what);
    std::string mismatch;
    if (!call(what, [&] {
            return RTC::checkInterfaceVersion(object, RTC::Control::_PD_repoId, &mismatch);
        }))
        throw Failure(what + " has another control interface version: " + mismatch);
    RTC::Control_var control = RTC::Control::_unchecked_narrow(object);
    omniORB::setClientCallTimeout(control, static_cast<CORBA::ULong>(m_timeoutMs));
    return m_controls.emplace(host, control).first->second.in();
}

RTC::DataInPort_ptr Session::inPort(const Address& port) {
    const std::string url = objectUrl(port);
    auto found = m_inPorts.find(url);
    if (found != m_inPorts.end()) return found->second.in();
    const std::string what = portWords(port);
    CORBA::Object_var object = resolve(url, what);
    std::string mismatch;
    if (!call(what, [&] {
            return RTC::checkInterfaceVersion(object, RTC::DataInPort::_PD_repoId, &mismatch);
        }))
        throw Failure(what + " is not a data in-port of this version: " + mismatch);
    RTC::DataInPort_var in = RTC::DataInPort::_unchecked_narrow(object);
    omniORB::setClientCallTimeout(in, static_cast<CORBA::ULong>(m_timeoutMs));
    return m_inPorts.emplace(url, in).first->second.in();
}

CORBA::Object_ptr Session::service(const Address& component, const std::string& name) {
    RTC::Control_ptr host = control(component.host);
    CORBA::Object_var object = call(hostWords(component.host), [&] {
        return host->service(component.instance.c_str(), name.c_str());
    });
    if (CORBA::is_nil(object))
        throw Failure(component.instance + " on " + component.host + " has no service " + name);
    omniORB::setClientCallTimeout(object, static_cast<CORBA::ULong>(m_timeoutMs));
    return object._retn();
}

}  // namespace compctl
