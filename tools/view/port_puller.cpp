/*
 * Keeps one subscription alive from a background thread: connect, subscribe, then pull and hand
 * the samples to the sink until stopped. A CORBA or session failure ends the attempt, and after a
 * pause the outer loop starts over with a new session and subscription. Both pauses wait on the
 * condition variable the destructor signals, so stopping cuts them short.
 */
#include "port_puller.h"

#include "operations.h"
#include "session.h"

namespace view {

namespace {
constexpr CORBA::ULong PULL_WAIT_MS = 200;
constexpr unsigned RETRY_MS = 500;
}  // namespace

// m_thread is the last member declared, so everything run() uses is constructed before the thread
// starts.
PortPuller::PortPuller(CORBA::ORB_ptr orb, std::string host, std::string port,
                       unsigned long timeoutMs, Sink sink)
    : m_orb(orb),
      m_host(std::move(host)),
      m_port(std::move(port)),
      m_timeoutMs(timeoutMs),
      m_sink(std::move(sink)),
      m_thread([this] { run(); }) {}

PortPuller::~PortPuller() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_stopped.notify_all();
    m_thread.join();
}

bool PortPuller::pause(unsigned ms) {
    return pauseUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

bool PortPuller::pauseUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait returns the predicate's value, true when stopped, hence the negation; a time
    // already past returns at once.
    return !m_stopped.wait_until(lock, until, [&] { return m_stop.load(); });
}

void PortPuller::run() {
    do {
        try {
            compctl::Session session(m_orb, m_timeoutMs);
            RTC::Control_ptr control = session.control(m_host);
            // A pull waits up to PULL_WAIT_MS on the host before it answers.
            omniORB::setClientCallTimeout(control,
                                          static_cast<CORBA::ULong>(m_timeoutMs + PULL_WAIT_MS));
            const CORBA::ULong id = control->subscribe(m_port.c_str(), DEPTH);
            try {
                while (!m_stop) {
                    const auto started = std::chrono::steady_clock::now();
                    CORBA::ULongLong dropped = 0;
                    RTC::PulledSampleSeq_var samples = control->pull(id, PULL_WAIT_MS, dropped);
                    // Pausing here as well would only delay the next sample; the loop condition
                    // still checks for a stop.
                    if (samples->length() == 0) continue;  // it waited PULL_WAIT_MS already
                    m_sink(samples.in());
                    // Measured from the start of the pull: one that took 10 ms is followed by a
                    // pause of 40 ms, and one longer than the period by none.
                    if (!pauseUntil(started + PULL_PERIOD)) break;
                }
            } catch (...) {
                // Ends the subscription before the retry makes another, then passes the exception
                // on to the handlers below.
                compctl::unsubscribeQuietly(control, id);
                throw;
            }
            compctl::unsubscribeQuietly(control, id);
        } catch (const CORBA::Exception&) {
            // The host or the port is gone for now: tried again below.
        } catch (const compctl::Failure&) {
        }
    } while (pause(RETRY_MS));
}

}  // namespace view
