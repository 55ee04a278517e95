// One subscription to an out-port through its host's control object, pulled
// on a thread of its own, every sample handed to a sink. The view keeps one
// per port that some client wants, shared by all of them. A host that stops
// answering is tried again after a pause; the subscription ends when the
// puller is destroyed (within one pull's wait).
#pragma once

#include <omniORB4/CORBA.h>

#include <Remote.hh>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace view {

class PortPuller {
  public:
    using Sink = std::function<void(const RTC::PulledSample&)>;

    // `orb` must outlive the puller; `sink` runs on the puller's thread.
    PortPuller(CORBA::ORB_ptr orb, std::string host, std::string port, unsigned long timeoutMs,
               Sink sink);
    ~PortPuller();
    PortPuller(const PortPuller&) = delete;
    PortPuller& operator=(const PortPuller&) = delete;

  private:
    void run();
    // Waits `ms` or until the puller is stopped; false once stopped.
    bool pause(unsigned ms);

    CORBA::ORB_ptr m_orb;
    const std::string m_host, m_port;
    const unsigned long m_timeoutMs;
    const Sink m_sink;
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace view
