// The hosts' state for the page, read by the server and shared by every
// browser: a thread per host lists its components every `period`, so a host
// that is slow to answer holds up nobody else. A host is "failed" when its
// last list failed or no list succeeded for `failAfter` (a frozen host whose
// call is still waiting shows as failed before the call times out).
#pragma once

#include <omniORB4/CORBA.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace view {

class GraphPoller {
  public:
    struct Options {
        std::chrono::milliseconds period{200};
        std::chrono::milliseconds failAfter{1000};
        unsigned long callTimeoutMs = 800;  // every list call
    };

    // `orb` must outlive the poller.
    GraphPoller(CORBA::ORB_ptr orb, std::vector<std::string> hosts, Options options);
    ~GraphPoller();
    GraphPoller(const GraphPoller&) = delete;
    GraphPoller& operator=(const GraphPoller&) = delete;

    // {"hosts": [{address, name, status ("ok" or "failed"), error,
    // answeredAgoS (null before a first answer), components}], "polls": N}
    // with the hosts in the order given.
    nlohmann::json snapshot() const;

  private:
    struct HostView {
        std::string name;  // as the host calls itself
        std::string error;
        bool lastOk = false;
        bool everAnswered = false;
        std::chrono::steady_clock::time_point answeredAt;
        nlohmann::json components = nlohmann::json::array();
    };

    void poll(std::size_t index);

    CORBA::ORB_ptr m_orb;
    const std::vector<std::string> m_hosts;
    const Options m_options;
    mutable std::mutex m_mutex;  // guards m_views, m_polls, m_stopping
    std::condition_variable m_wake;
    std::vector<HostView> m_views;
    unsigned long long m_polls = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace view
