/*
 * Runs one polling thread per host, each writing its own slot of m_views, and lets snapshot turn
 * all slots into JSON. Remote calls are made with the mutex released; it is held to publish a
 * result, to wait and to read. A snapshot therefore never waits on a host, and judges from the
 * time of the last answer whether that host still counts as alive.
 */
#include "graph_poller.h"

#include "errors.h"
#include "graph_json.h"
#include "session.h"

namespace view {

GraphPoller::GraphPoller(CORBA::ORB_ptr orb, std::vector<std::string> hosts, Options options)
    : m_orb(orb), m_hosts(std::move(hosts)), m_options(options), m_views(m_hosts.size()) {
    // Started last, once m_views has its final size: the threads index it, and it is never resized
    // afterwards.
    for (std::size_t i = 0; i < m_hosts.size(); ++i) m_threads.emplace_back([this, i] { poll(i); });
}

GraphPoller::~GraphPoller() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so that a thread that has just tested the flag and is about to wait
        // cannot miss the notification.
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();  // each within one call time-out
}

void GraphPoller::poll(std::size_t index) {
    const std::string& host = m_hosts[index];
    compctl::Session session(m_orb, m_options.callTimeoutMs);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        lock.unlock();
        // Filled outside the lock and published in one step, so a call that fails halfway leaves
        // no partial state in the shared view.
        HostView seen;
        try {
            RTC::Control_ptr control = session.control(host);
            session.callRepeatable(compctl::hostWords(host), [&] {
                CORBA::String_var name = control->host_name();
                RTC::ComponentStateSeq_var components = control->list();
                seen.name = name.in();
                seen.components = componentsJson(host, components.in());
            });
            seen.lastOk = true;
        } catch (const compctl::Failure& f) {
            seen.error = f.what();
        } catch (const CORBA::Exception& e) {
            seen.error = std::string("the ORB failed: ") + e._name();
        }
        const auto now = std::chrono::steady_clock::now();
        lock.lock();
        HostView& view = m_views[index];
        if (seen.lastOk) {
            // Replacing the whole view also clears an earlier error, since seen.error is empty on
            // success.
            view = std::move(seen);
            view.everAnswered = true;
            view.answeredAt = now;
        } else {
            // Keeps what the host last showed, so the page can mark it failed in place.
            view.lastOk = false;
            view.error = std::move(seen.error);
        }
        ++m_polls;
        // The wait releases the mutex and starts after the call, so the period is a gap between
        // calls: a list taking 300 ms with a period of 200 ms is repeated about every 500 ms.
        m_wake.wait_for(lock, m_options.period, [this] { return m_stopping; });
    }
}

nlohmann::json GraphPoller::snapshot() const {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> lock(m_mutex);
    nlohmann::json hosts = nlohmann::json::array();
    for (std::size_t i = 0; i < m_hosts.size(); ++i) {
        const HostView& v = m_views[i];
        // Needed besides lastOk, which keeps its old value while a call hangs: with failAfter at
        // 1000 ms, a host last heard 1100 ms ago is failed even though lastOk is still true.
        const bool recent = v.everAnswered && now - v.answeredAt < m_options.failAfter;
        const bool ok = v.lastOk && recent;
        std::string error = v.error;
        // No error is stored when the host is merely overdue or its first call has not finished,
        // so the text is made up here.
        if (!ok && error.empty())
            error = v.everAnswered ? "no answer for more than " +
                                         std::to_string(m_options.failAfter.count()) + " ms"
                                   : "not asked yet";
        hosts.push_back(
            {{"address", m_hosts[i]},
             {"name", v.name},
             {"status", ok ? "ok" : "failed"},
             {"error", ok ? "" : error},
             {"answeredAgoS",
              v.everAnswered
                  ? nlohmann::json(std::chrono::duration<double>(now - v.answeredAt).count())
                  : nlohmann::json()},
             {"components", v.components}});
    }
    return {{"hosts", std::move(hosts)}, {"polls", m_polls}};
}

}  // namespace view
