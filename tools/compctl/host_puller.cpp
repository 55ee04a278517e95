/*
 * Pulls one host's samples in rounds and hands them to a queue, mixed with events that mark where
 * data is missing. run owns the session and moves between two states: while the host answers it
 * repeats pullRound, and while it is silent it repeats askStartId at the retry interval. The start
 * id tells whether the same process came back, which decides whether the subscriptions are kept or
 * forgotten. Each round fills one batch, so events and samples reach the queue in the order they
 * were noticed. The host, settings, queue and stop flag are held by reference and must outlive the
 * puller.
 */
#include "host_puller.h"

#include <rtc/Clock.h>

#include <thread>

#include "operations.h"

namespace compctl {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Wall time is used for what goes into the recording; retry delays use the steady clock, so
// setting the system time does not stretch or shorten them.
std::int64_t wallNs() { return RTC::toNanoseconds(RTC::wallClock().now()); }

// A restarted host leaves the connections to its predecessor broken: the
// first call over each fails with COMM_FAILURE and the ORB closes it.
constexpr int BROKEN_CONNECTION_TRIES = 3;

}  // namespace

// The plan's start id is the first one that an answer after a silence is compared with. The
// subscriptions begin inactive with nextTry at the clock's epoch, so the first round tries them
// all at once.
HostPuller::HostPuller(CORBA::ORB_ptr orb, unsigned long timeoutMs, const RecordPlan::Host& host,
                       std::size_t firstPort, const RecordSettings& settings, PulledQueue& queue,
                       const std::atomic<bool>& stopping)
    : m_orb(orb),
      m_timeoutMs(timeoutMs),
      m_host(host),
      m_firstPort(firstPort),
      m_settings(settings),
      m_queue(queue),
      m_stopping(stopping),
      m_startId(host.startId),
      m_subscriptions(host.ports.size()) {}

void HostPuller::sleepUntil(SteadyClock::time_point when) const {
    constexpr auto STEP = std::chrono::milliseconds(20);
    // Sleeping in slices of at most 20 ms lets a stop request be noticed soon, however far off
    // `when` is. The minimum keeps the last slice from running past it.
    while (!m_stopping && SteadyClock::now() < when)
        std::this_thread::sleep_for(
            std::min<SteadyClock::duration>(STEP, when - SteadyClock::now()));
}

void HostPuller::droppedEvent(std::size_t i, std::int64_t timeNs, std::uint64_t count,
                              const std::string& why, std::vector<PulledItem>& batch) {
    PulledItem item;
    // Items carry the plan's port number: with m_firstPort 3, this host's port at index 1 is 4.
    item.port = m_firstPort + i;
    item.isEvent = true;
    item.event.timeNs = timeNs;
    item.event.topic = m_host.ports[i].port.local();
    item.event.kind = "dropped";
    item.event.count = count;
    item.event.text = std::to_string(count) + " samples of " + item.event.topic + " on " +
                      m_host.host + " " + why;
    batch.push_back(std::move(item));
}

void HostPuller::hostEvent(const char* kind, const std::string& text,
                           std::vector<PulledItem>& batch) {
    const std::int64_t now = wallNs();
    // Events belong to a port, so something that concerns the whole host is written once for each
    // of its ports, all with the same time.
    for (std::size_t i = 0; i < m_host.ports.size(); ++i) {
        PulledItem item;
        item.port = m_firstPort + i;
        item.isEvent = true;
        item.event.timeNs = now;
        item.event.topic = m_host.ports[i].port.local();
        item.event.kind = kind;
        item.event.text = text;
        batch.push_back(std::move(item));
    }
}

bool HostPuller::askStartId(Session& session, std::string* id) {
    for (int attempt = 0; attempt < BROKEN_CONNECTION_TRIES; ++attempt) {
        try {
            RTC::Control_ptr control = session.control(m_host.host);
            CORBA::String_var answer = control->start_id();
            *id = answer.in();
            return true;
        } catch (const CORBA::COMM_FAILURE&) {
            // Each failure uses up one broken connection, so the next attempt can reach the
            // restarted host over a new one. Other failures end the attempts at once, and run
            // tries again later.
            continue;
        } catch (const CORBA::Exception&) {
            return false;
        } catch (const Failure&) {
            return false;
        }
    }
    return false;
}

// Subscribes what is missing (a port not there yet is tried again later),
// then pulls every subscription once. One pull per round waits for a first
// sample, the subscription taking that turn rotating, so a silent port
// costs a round at most one wait and the round never spins when all are
// quiet. False when the host did not answer.
bool HostPuller::pullRound(Session& session, std::vector<PulledItem>& batch) {
    try {
        RTC::Control_ptr control = session.control(m_host.host);
        // A pull may rightly spend pullWaitMs waiting in the host, so that comes on top of the
        // normal limit: with 2000 and 500 a call fails after 2500 ms.
        omniORB::setClientCallTimeout(
            control, static_cast<CORBA::ULong>(m_timeoutMs + m_settings.pullWaitMs));
        const auto now = SteadyClock::now();
        std::size_t active = 0;
        auto nextTry = SteadyClock::time_point::max();
        for (std::size_t i = 0; i < m_subscriptions.size(); ++i) {
            Subscription& s = m_subscriptions[i];
            if (!s.active && s.nextTry <= now) {
                try {
                    s.id = control->subscribe(m_host.ports[i].port.local().c_str(),
                                              static_cast<CORBA::ULong>(m_settings.depth));
                    s.active = true;
                    // Zero switches off the gap check below for the first samples of a new
                    // subscription, whose numbers have no predecessor.
                    s.lastSeq = 0;
                } catch (const RTC::ControlError&) {
                    // Not there (yet): a restarted host gets its components back later.
                    s.nextTry = now + std::chrono::milliseconds(m_settings.retryMs);
                }
            }
            if (s.active)
                ++active;
            else
                nextTry = std::min(nextTry, s.nextTry);
        }
        if (active == 0) {
            // With nothing to pull, no call would wait in the host, so the round sleeps here until
            // the earliest retry is due.
            sleepUntil(nextTry);
            return true;
        }
        // With three active subscriptions, successive rounds choose 0, 1, 2, 0. The number counts
        // active subscriptions only, as k does below, not positions in m_subscriptions.
        const std::size_t waiter = m_round++ % active;
        std::size_t k = 0;
        for (std::size_t i = 0; i < m_subscriptions.size() && !m_stopping; ++i) {
            Subscription& s = m_subscriptions[i];
            if (!s.active) continue;
            const CORBA::ULong wait =
                k++ == waiter ? static_cast<CORBA::ULong>(m_settings.pullWaitMs) : 0;
            CORBA::ULongLong dropped = 0;
            RTC::PulledSampleSeq_var samples;
            try {
                samples = control->pull(s.id, wait, dropped);
            } catch (const RTC::ControlError&) {
                // The host dropped the subscription (not pulled for a while):
                // what it held is gone, and the numbers start again.
                s.active = false;
                // Due immediately, so the next round subscribes again without waiting for retryMs.
                s.nextTry = SteadyClock::now();
                PulledItem item;
                item.port = m_firstPort + i;
                item.isEvent = true;
                item.event.timeNs = wallNs();
                item.event.topic = m_host.ports[i].port.local();
                item.event.kind = "subscription lost";
                item.event.text = hostWords(m_host.host) + " had dropped the subscription of " +
                                  item.event.topic + "; it is subscribed again";
                batch.push_back(std::move(item));
                continue;
            }
            const std::int64_t receipt = wallNs();
            if (dropped) droppedEvent(i, receipt, dropped, "were lost between pulls", batch);
            // Numbers missing beyond those the host says it overwrote went
            // with a pull whose answer never came (it timed out while the
            // host had taken them).
            if (samples->length() > 0 && s.lastSeq != 0) {
                // With lastSeq 10, a first number of 16 and 3 dropped, 5 are missing and 2 of them
                // are reported here. The subtraction is unsigned and wraps when the number did not
                // advance, so the result counts only together with the comparison that follows.
                const CORBA::ULongLong missing = samples[0].seq - s.lastSeq - 1;
                if (samples[0].seq > s.lastSeq && missing > dropped)
                    droppedEvent(i, receipt, missing - dropped,
                                 "went with a pull whose answer did not come back", batch);
            }
            if (samples->length() > 0) s.lastSeq = samples[samples->length() - 1].seq;
            for (CORBA::ULong n = 0; n < samples->length(); ++n) {
                const RTC::PulledSample& pulled = samples[n];
                PulledItem item;
                item.port = m_firstPort + i;
                item.sample.seq = pulled.seq;
                item.sample.stampNs = RTC::toNanoseconds(pulled.tm);
                item.sample.receiptNs = receipt;
                // The values are copied because `samples` frees its buffer at the end of this
                // turn.
                item.sample.values.assign(pulled.values.get_buffer(),
                                          pulled.values.get_buffer() + pulled.values.length());
                batch.push_back(std::move(item));
            }
        }
        return true;
    } catch (const CORBA::Exception& e) {
        // Items gathered before the failure stay in `batch`; run still pushes them, followed by
        // the silence events that quote this reason.
        m_silentWhy = describeFailure(e, hostWords(m_host.host), m_timeoutMs);
    } catch (const Failure& f) {
        m_silentWhy = f.what();
    }
    return false;
}

void HostPuller::run() {
    Session session(m_orb, m_timeoutMs);
    bool silent = false;
    auto nextTry = SteadyClock::now();
    while (!m_stopping) {
        std::vector<PulledItem> batch;
        if (silent) {
            sleepUntil(nextTry);
            // Checked again because the sleep may have ended on a stop request; otherwise stopping
            // could wait for one more call to a silent host.
            if (m_stopping) break;
            // Set before the call, so the interval runs from the start of one attempt to the start
            // of the next.
            nextTry = SteadyClock::now() + std::chrono::milliseconds(m_settings.retryMs);
            std::string id;
            if (!askStartId(session, &id)) continue;
            silent = false;
            if (id != m_startId) {
                // Its subscriptions went with the old process.
                m_startId = id;
                // Clearing also makes every subscription due at once, so pullRound below
                // subscribes them in this same turn.
                for (auto& s : m_subscriptions) s = Subscription{};
                hostEvent(
                    "host restarted",
                    hostWords(m_host.host) + " was started again; its ports are subscribed anew",
                    batch);
            } else {
                // The old ids and last numbers are kept, so samples lost during the silence show
                // up as a gap in the next pull.
                hostEvent("host back", hostWords(m_host.host) + " answers again", batch);
            }
        }
        if (!pullRound(session, batch)) {
            silent = true;
            ++m_gaps;
            nextTry = SteadyClock::now() + std::chrono::milliseconds(m_settings.retryMs);
            hostEvent("host silent", hostWords(m_host.host) + " stopped answering: " + m_silentWhy,
                      batch);
        }
        m_queue.push(std::move(batch));
    }
    // Unsubscribing from a host that does not answer would only hold up the end of the thread.
    if (silent) return;
    try {
        RTC::Control_ptr control = session.control(m_host.host);
        for (const auto& s : m_subscriptions)
            if (s.active) unsubscribeQuietly(control, s.id);
    } catch (const Failure&) {
    }
}

}  // namespace compctl
