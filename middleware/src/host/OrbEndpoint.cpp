#include "host/OrbEndpoint.h"

// The IIOP profile types need the ORB's headers first (above).
#include <omniORB4/IIOP.h>
#include <omniORB4/giopEndpoint.h>
#include <omniORB4/omniIOR.h>

#include "transport/CallerIdentity.h"
#include "transport/ConnectionGuard.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace RTC {
namespace detail {

namespace {
// A crowd of connections that costs no thread still costs a descriptor
// each: the process may open as many as its hard limit allows (the usual
// soft limit, 1024, would let a thousand silent connections keep every new
// client out).
void raiseOpenFileLimit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
}

// The ORB's limits, so that a crowd of connections costs a bounded number of
// threads and malformed messages do not flood stderr. -ORB<name> options on
// the host's command line take precedence.
// - a thread per connection only up to 64 connections; beyond, connections
//   are watched together and served by a pool of at most 100 threads (back
//   to a thread each once below 48). An idle connection then costs no thread;
//   one that sent part of a message holds a thread while it is read, which
//   is why new connections pass the connection guard first
//   (transport/ConnectionGuard.h).
// - serverCallTimeOutPeriod 2 s: the ORB's time-out for a request whose end
//   never comes (the default waits for ever);
// - trace level 0: a malformed message is refused without a line on stderr
//   (the default logs each one).
// With keys, a TLS handshake must end within the request deadline
// (sslAcceptTimeOut; the ORB's default is 10 s): a peer that starts one and
// then stalls holds the thread doing it.
// Idle connections are closed by the ORB's default scan (inConScanPeriod,
// 180 s); a shorter one would close quiet good connections, and a call that
// crosses the close fails.
const char* ORB_LIMITS[][2] = {
    {"threadPerConnectionUpperLimit", "64"},
    {"threadPerConnectionLowerLimit", "48"},
    {"maxServerThreadPoolSize", "100"},
    {"serverCallTimeOutPeriod", "2000"},
    {"traceLevel", "0"},
    {nullptr, nullptr},
};

// The address in a reference made by `poa`: the host the ORB advertises and
// the port it actually listens on, also when it picked a free one (the
// reference's address "giop:tcp:H:P", or "giop:ssl:H:P" for TLS: then its
// plain TCP address has port 0, none).
struct Advertised {
    std::string host;
    int port = 0;
};
Advertised advertisedAddress(PortableServer::POA_ptr poa, bool tls) {
    const std::string transport = tls ? "giop:ssl:" : "giop:tcp:";
    PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId("manager");
    CORBA::Object_var ref = poa->create_reference_with_id(oid, "IDL:omg.org/CORBA/Object:1.0");
    omniIOR* ior = ref->_PR_getobj()->_getIOR();
    Advertised address;
    omni::giopAddressList& addresses = ior->getIORInfo()->addresses();
    for (omni::giopAddress* candidate : addresses) {
        const std::string text = candidate->address();
        if (text.compare(0, transport.size(), transport) != 0) continue;
        const auto portColon = text.rfind(':');
        const auto hostColon = text.rfind(':', portColon - 1);
        if (portColon != std::string::npos && hostColon != std::string::npos) {
            address.host = text.substr(hostColon + 1, portColon - hostColon - 1);
            address.port = std::atoi(text.c_str() + portColon + 1);
        }
        break;
    }
    ior->release();
    return address;
}
}  // namespace

bool OrbEndpoint::isLoopback(const std::string& host) {
    return host.rfind("127.", 0) == 0 || host == "localhost" || host == "::1" || host == "[::1]";
}

void OrbEndpoint::open(const std::string& program, const std::vector<std::string>& orbArgs,
                       const std::string& host, int port, bool tls,
                       const ConnectionLimits& limits) {
    std::vector<std::string> args;
    args.push_back(program);
    if (tls) {
        args.push_back("-ORBsslAcceptTimeOut");
        args.push_back(std::to_string(limits.requestDeadline.count()));
    }
    for (const auto& a : orbArgs) args.push_back(a);
    // All interfaces: no host in the endpoint, so that the ORB listens on
    // every interface and advertises an address others can reach (the
    // machine's first non-loopback one) instead of 0.0.0.0.
    m_allInterfaces = host == ALL_INTERFACES;
    args.push_back("-ORBendPoint");
    args.push_back(std::string(tls ? "giop:ssl:" : "giop:tcp:") +
                   (m_allInterfaces ? std::string() : host) + ":" +
                   (port > 0 ? std::to_string(port) : std::string()));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    raiseOpenFileLimit();
    m_orb = CORBA::ORB_init(argc, argv.data(), "omniORB4", ORB_LIMITS);
    recordCallerIdentities();
    guardConnections(limits);

    CORBA::Object_var obj = m_orb->resolve_initial_references("omniINSPOA");
    m_insPoa = PortableServer::POA::_narrow(obj);
    m_insPoa->the_POAManager()->activate();
    const Advertised advertised = advertisedAddress(m_insPoa, tls);
    m_port = advertised.port;
    m_host = m_allInterfaces ? advertised.host : host;
    if (!tls && !isLoopback(host))
        std::fprintf(stderr,
                     "%s: warning: listening on %s; anyone who can reach it can control the "
                     "components\n",
                     program.c_str(),
                     (m_allInterfaces ? "all interfaces, port " + std::to_string(m_port)
                                      : host + ":" + std::to_string(m_port))
                         .c_str());
}

void OrbEndpoint::offer(const std::string& key, PortableServer::ServantBase* servant) {
    PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId(key.c_str());
    m_insPoa->activate_object_with_id(oid, servant);
}

CORBA::Object_ptr OrbEndpoint::reference(const std::string& key) const {
    PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId(key.c_str());
    return m_insPoa->id_to_reference(oid);
}

void OrbEndpoint::withdraw(const std::string& key, PortableServer::ServantBase* servant) {
    if (CORBA::is_nil(m_insPoa)) return;
    try {
        PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId(key.c_str());
        m_insPoa->deactivate_object(oid);
    } catch (const CORBA::Exception&) {
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (servant->_refcount_value() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void OrbEndpoint::close() {
    if (CORBA::is_nil(m_orb)) return;
    // The ORB destroys its POAs; our reference to the INS POA is released
    // only afterwards (dropping it first let the ORB free the POA it was
    // still about to destroy).
    stopRecordingCallerIdentities();
    stopGuardingConnections();
    try {
        m_orb->destroy();
    } catch (const CORBA::Exception&) {
    }
    m_insPoa = PortableServer::POA::_nil();
    m_orb = CORBA::ORB::_nil();
}

}  // namespace detail
}  // namespace RTC
