// One subscription to an out-port through its host's control object, pulled
// on a thread of its own, the samples of every pull handed to a sink
// together. Pulls are paced (at most one per PULL_PERIOD while samples flow):
// a pull then finds its samples waiting and answers at once, so the host's
// writers never wake a pull waiting on them, and the view costs the host one
// call per port per period instead of one per sample. The view keeps one
// per port that some client wants, shared by all of them. A host that stops
// answering is tried again after a pause; the subscription ends when the
// puller is destroyed (within one pull's wait).
#pragma once

#include <omniORB4/CORBA.h>

#include <Remote.hh>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace view {

class PortPuller {
  public:
    using Sink = std::function<void(const RTC::PulledSampleSeq&)>;
    // Samples a subscription keeps between pulls: a period's worth at 1 kHz
    // and more.
    static constexpr CORBA::ULong DEPTH = 128;
    static constexpr std::chrono::milliseconds PULL_PERIOD{50};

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
    bool pauseUntil(std::chrono::steady_clock::time_point until);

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
