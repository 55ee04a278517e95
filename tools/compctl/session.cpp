#include "session.h"

#include <netdb.h>
#include <rtc/Tls.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace compctl {

std::string hostWords(const std::string& host) { return "the host at " + host; }

std::string portWords(const Address& port) { return "port " + port.local() + " at " + port.host; }

Session::Session(CORBA::ORB_ptr orb, unsigned long timeoutMs)
    : m_timeoutMs(timeoutMs), m_orb(orb) {}

CORBA::Object_ptr Session::resolve(const std::string& url, const std::string& what) {
    CORBA::Object_var object =
        call(what, [&] { return m_orb->string_to_object(RTC::transportUrl(url).c_str()); });
    if (CORBA::is_nil(object)) throw Failure("no object at " + url);
    bound(object);
    return object._retn();
}

void Session::bound(CORBA::Object_ptr reference) const {
    omniORB::setClientCallTimeout(reference, static_cast<CORBA::ULong>(m_timeoutMs));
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

// `reference` with the session's call time-out. The ORB keeps a time-out per
// reference, and every narrow makes a new one: each is bounded here before
// its first call.
template <class Ref>
Ref bounded(Ref reference, unsigned long timeoutMs) {
    omniORB::setClientCallTimeout(reference, static_cast<CORBA::ULong>(timeoutMs));
    return reference;
}

// The object of interface T at `url`, from `cache` or contacted now: the
// version checked once, the call time-out set on every reference used.
template <class T, class Resolve, class Call>
typename T::_ptr_type contact(std::map<std::string, typename T::_var_type>& cache,
                              const std::string& url, const std::string& what,
                              const char* mismatchWords, unsigned long timeoutMs, Resolve&& resolve,
                              Call&& call) {
    auto found = cache.find(url);
    if (found != cache.end()) return found->second.in();
    CORBA::Object_var object = resolve(url, what);
    RTC::Versioned_var versioned = bounded(RTC::Versioned::_unchecked_narrow(object), timeoutMs);
    CORBA::String_var id = call(
        what, [&] { return pastBrokenConnections([&] { return versioned->interface_id(); }); });
    if (std::strcmp(id.in(), T::_PD_repoId) != 0)
        throw Failure(what + mismatchWords + "the peer speaks " + id.in() + ", this side " +
                      T::_PD_repoId);
    typename T::_var_type typed = bounded(T::_unchecked_narrow(object), timeoutMs);
    return cache.emplace(url, typed).first->second.in();
}

}  // namespace

namespace {

// getaddrinfo() of `name` on a thread of its own, so a resolver that does not
// answer costs the caller no more than `timeoutMs`: the status, or nothing
// if it took longer (the thread finishes on its own and only touches what it
// shares with this call).
std::optional<int> lookUp(const std::string& name, unsigned long timeoutMs) {
    addrinfo numeric{};
    numeric.ai_flags = AI_NUMERICHOST;
    addrinfo* address = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &numeric, &address) == 0) {
        freeaddrinfo(address);
        return 0;  // an address, not a name: nothing to look up
    }
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<int> status;
    };
    const auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, name] {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int status = getaddrinfo(name.c_str(), nullptr, &hints, &found);
        if (found) freeaddrinfo(found);
        const std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->status = status;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(lookup->mutex);
    lookup->done.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return lookup->status.has_value(); });
    return lookup->status;
}

}  // namespace

void Session::checkName(const std::string& host, const std::string& what) const {
    const std::string name = hostPart(host);
    const std::optional<int> status = lookUp(name, m_timeoutMs);
    if (!status)
        throw Failure("cannot reach " + what + ": the host name '" + name +
                      "' was not resolved within " + std::to_string(m_timeoutMs) +
                      " ms (--timeout sets the limit)");
    if (*status != 0)
        throw Failure("cannot reach " + what + ": the host name '" + name +
                      "' cannot be resolved (" + gai_strerror(*status) + ")");
}

RTC::Control_ptr Session::control(const std::string& host) {
    return contact<RTC::Control>(
        m_controls, controlUrl(host), hostWords(host),
        " has another control interface version: ", m_timeoutMs,
        [this, &host](const std::string& url, const std::string& what) {
            checkName(host, what);
            return resolve(url, what);
        },
        [this](const std::string& what, auto f) { return call(what, f); });
}

RTC::DataInPort_ptr Session::inPort(const Address& port) {
    return contact<RTC::DataInPort>(
        m_inPorts, objectUrl(port), portWords(port),
        " is not a data in-port of this version: ", m_timeoutMs,
        [this, &port](const std::string& url, const std::string& what) {
            checkName(port.host, what);
            return resolve(url, what);
        },
        [this](const std::string& what, auto f) { return call(what, f); });
}

CORBA::Object_ptr Session::service(const Address& component, const std::string& name) {
    RTC::Control_ptr host = control(component.host);
    CORBA::Object_var object = call(hostWords(component.host), [&] {
        return host->service(component.instance.c_str(), name.c_str());
    });
    if (CORBA::is_nil(object))
        throw Failure(component.instance + " on " + component.host + " has no service " + name);
    bound(object);
    const std::string what = component.instance + "." + name + " at " + component.host;
    call(what, [&] { return pastBrokenConnections([&] { return object->_non_existent(); }); });
    return object._retn();
}

}  // namespace compctl
