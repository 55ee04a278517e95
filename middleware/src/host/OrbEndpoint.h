// The process's ORB and the endpoint it listens on. Objects are offered under
// persistent keys in the ORB's INS POA, so an object keeps its URL
// (corbaloc::HOST:PORT/<key>) when its host is restarted on the same port.
#pragma once

#include <omniORB4/CORBA.h>

#include "transport/ConnectionGuard.h"

#include <string>
#include <vector>

namespace RTC {
namespace detail {

class OrbEndpoint {
  public:
    // The host that means every interface of the machine.
    static constexpr const char* ALL_INTERFACES = "0.0.0.0";

    // Starts the ORB listening on host:port (port 0: a free one), with the
    // ORB options `orbArgs`: over TLS alone when `tls` (the process's keys
    // are in use, rtc/Tls.h), else plain TCP, its connections held to
    // `limits`. Throws CORBA::Exception if it cannot. Plain TCP on an address
    // other than loopback gets a warning on stderr: whoever can reach it can
    // control the host's components.
    void open(const std::string& program, const std::vector<std::string>& orbArgs,
              const std::string& host, int port, bool tls = false,
              const ConnectionLimits& limits = ConnectionLimits());
    static bool isLoopback(const std::string& host);
    bool isOpen() const { return !CORBA::is_nil(m_orb); }
    CORBA::ORB_ptr orb() const { return m_orb.in(); }
    // The port actually listened on (0 before open()).
    int port() const { return m_port; }
    // The host others reach it at: the host given, or for ALL_INTERFACES the
    // address the ORB advertises (empty before open()).
    const std::string& host() const { return m_host; }
    // It listens on all interfaces (the host given was ALL_INTERFACES).
    bool allInterfaces() const { return m_allInterfaces; }

    // Offers `servant` under `key`. Throws CORBA::Exception.
    void offer(const std::string& key, PortableServer::ServantBase* servant);
    // A reference to the object offered under `key`. Throws CORBA::Exception.
    CORBA::Object_ptr reference(const std::string& key) const;
    // Withdraws the object under `key`, then waits (up to 30 s) until the ORB
    // has let go of `servant` once its calls in flight have finished, so that
    // its owner may delete it.
    void withdraw(const std::string& key, PortableServer::ServantBase* servant);

    // Destroys the ORB and its POAs.
    void close();

  private:
    CORBA::ORB_var m_orb;
    PortableServer::POA_var m_insPoa;
    int m_port = 0;
    std::string m_host;
    bool m_allInterfaces = false;
};

}  // namespace detail
}  // namespace RTC
