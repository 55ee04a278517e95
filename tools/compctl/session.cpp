#include "session.h"

#include <rtc/InterfaceVersion.h>

namespace compctl {

std::string hostWords(const std::string& host) { return "the host at " + host; }

std::string portWords(const Address& port) { return "port " + port.local() + " at " + port.host; }

Session::Session(CORBA::ORB_ptr orb, unsigned long timeoutMs)
    : m_timeoutMs(timeoutMs), m_orb(orb) {}

CORBA::Object_ptr Session::resolve(const std::string& url, const std::string& what) {
    CORBA::Object_var object = call(what, [&] { return m_orb->string_to_object(url.c_str()); });
    if (CORBA::is_nil(object)) throw Failure("no object at " + url);
    omniORB::setClientCallTimeout(object, static_cast<CORBA::ULong>(m_timeoutMs));
    return object._retn();
}

namespace {

// The ORB keeps connections open after a session ends, for the next one. A
// host that has restarted since leaves them broken: the first call on each
// fails with COMM_FAILURE, and the ORB closes it. The first call to every
// object (the version check, or a plain existence check) changes nothing, so
// it is repeated past such connections (the ORB keeps at most a few per host
// and kind of reference), and the calls that follow go over a live one.
constexpr int MAX_BROKEN_CONNECTIONS = 8;

template <class F>
auto pastBrokenConnections(F&& f) -> decltype(f()) {
    for (int broken = 0;; ++broken) {
        try {
            return f();
        } catch (const CORBA::COMM_FAILURE&) {
            if (broken + 1 >= MAX_BROKEN_CONNECTIONS) throw;
        }
    }
}

// The object of interface T at `url`, from `cache` or contacted now: the
// version checked once, the call time-out set on the typed reference.
template <class T, class Resolve, class Call>
typename T::_ptr_type contact(std::map<std::string, typename T::_var_type>& cache,
                              const std::string& url, const std::string& what,
                              const char* mismatchWords, unsigned long timeoutMs, Resolve&& resolve,
                              Call&& call) {
    auto found = cache.find(url);
    if (found != cache.end()) return found->second.in();
    CORBA::Object_var object = resolve(url, what);
    std::string mismatch;
    if (!call(what, [&] {
            return pastBrokenConnections(
                [&] { return RTC::checkInterfaceVersion(object, T::_PD_repoId, &mismatch); });
        }))
        throw Failure(what + mismatchWords + mismatch);
    typename T::_var_type typed = T::_unchecked_narrow(object);
    omniORB::setClientCallTimeout(typed, static_cast<CORBA::ULong>(timeoutMs));
    return cache.emplace(url, typed).first->second.in();
}

}  // namespace

RTC::Control_ptr Session::control(const std::string& host) {
    return contact<RTC::Control>(
        m_controls, controlUrl(host), hostWords(host),
        " has another control interface version: ", m_timeoutMs,
        [this](auto&&... a) { return resolve(a...); },
        [this](const std::string& what, auto f) { return call(what, f); });
}

RTC::DataInPort_ptr Session::inPort(const Address& port) {
    return contact<RTC::DataInPort>(
        m_inPorts, objectUrl(port), portWords(port),
        " is not a data in-port of this version: ", m_timeoutMs,
        [this](auto&&... a) { return resolve(a...); },
        [this](const std::string& what, auto f) { return call(what, f); });
}

CORBA::Object_ptr Session::service(const Address& component, const std::string& name) {
    RTC::Control_ptr host = control(component.host);
    CORBA::Object_var object = call(hostWords(component.host), [&] {
        return host->service(component.instance.c_str(), name.c_str());
    });
    if (CORBA::is_nil(object))
        throw Failure(component.instance + " on " + component.host + " has no service " + name);
    omniORB::setClientCallTimeout(object, static_cast<CORBA::ULong>(m_timeoutMs));
    const std::string what = component.instance + "." + name + " at " + component.host;
    call(what, [&] { return pastBrokenConnections([&] { return object->_non_existent(); }); });
    return object._retn();
}

}  // namespace compctl
