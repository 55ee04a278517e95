// Remote peers for the soak: a comphost child process running one component
// of the sinkprobe test module ("sinkprobe", or the slow "slowsink") with its
// statistics object, and the publisher that sends to it from this process.
#pragma once

#include <rtc/RTC.h>

#include <sink.hh>
#include <string>

#include "../tests/common/host.h"
#include "../tests/common/probe.h"

namespace soak {

class SinkPeer {
  public:
    // Starts the host on 127.0.0.1:port (0: a free port); ready() tells
    // whether it came up.
    SinkPeer(const std::string& type, int port);
    bool ready() const { return !m_host.url().empty() && !CORBA::is_nil(m_stats); }
    std::string inUrl() const { return m_host.url() + "/" + m_instance + ".in"; }
    const std::string& output() const { return m_host.output(); }
    SinkStats_ptr stats() { return m_stats.in(); }
    void kill() { m_host.stop(SIGKILL); }

  private:
    std::string m_instance;
    probe::ChildHost m_host;
    SinkStats_var m_stats;
};

// The connection of `port` to `url` (zeros if there is none).
RTC::ConnectionInfo connectionTo(const RTC::OutPortBase& port, const std::string& url);

// An active component in manual mode whose out-port "out" carries 3 doubles;
// publish(v) sends v.
probe::Owned<probe::Probe> activePublisher();

// Async, newest kept, queue `queue`, 2 s per call.
RTC::ConnectionPolicy asyncPolicy(CORBA::ULong queue);

}  // namespace soak
