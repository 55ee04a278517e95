/*
 * Runs one component in a child host process, reaches its statistics object by URL, and supplies
 * the publisher and connection policy for sending to it. Construction finishes even when the host
 * does not come up, so ready() must be checked before stats() is used.
 */
#include "sink_peer.h"

#include <vector>

namespace soak {

// The host creates by type but the URLs address an instance, the type with 0 appended: "slowsink"
// is reached as "slowsink0".
SinkPeer::SinkPeer(const std::string& type, int port)
    : m_instance(type + "0"),
      m_host(ARMCTL_BIN_DIR "/comphost",
             std::vector<std::string>{"--endpoint", "127.0.0.1:" + std::to_string(port),
                                      "--module-dir", ARMCTL_TEST_MODULE_DIR, "--load", "sinkprobe",
                                      "--create", type}) {
    if (m_host.url().empty()) return;
    CORBA::Object_var object = RTC::Manager::instance()->getORB()->string_to_object(
        (m_host.url() + "/" + m_instance + ".stats").c_str());
    // _narrow gives nil for an object of another type, so ready() turns false for that too.
    m_stats = SinkStats::_narrow(object);
}

RTC::ConnectionInfo connectionTo(const RTC::OutPortBase& port, const std::string& url) {
    for (const RTC::ConnectionInfo& info : port.connections())
        if (info.peer == url) return info;
    return {};
}

probe::Owned<probe::Probe> activePublisher() {
    probe::Owned<probe::Probe> p(new probe::Probe());
    RTC::ExecutionOptions manual;
    manual.manual = true;
    p->initialize(manual);
    p->activate();
    return p;
}

RTC::ConnectionPolicy asyncPolicy(CORBA::ULong queue) {
    RTC::ConnectionPolicy p = RTC::defaultConnectionPolicy();
    p.mode = RTC::SEND_ASYNC;
    p.queue_length = queue;
    p.on_full = RTC::KEEP_NEWEST;
    p.timeout_ms = 2000;
    return p;
}

}  // namespace soak
