#include "RemoteConnection.h"

#include <rtc/Clock.h>
#include <rtc/InterfaceVersion.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "RateMeter.h"

namespace RTC {
namespace detail {

namespace {

using Steady = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr Millis FIRST_BACKOFF{10}, LAST_BACKOFF{1000};

double seconds(const Time& t) { return t.sec + t.nsec * 1e-9; }

// The peer is gone, hung or replaced: worth backing off and checking again.
bool isTransportFailure(const CORBA::SystemException& e) {
    return CORBA::TRANSIENT::_downcast(&e) || CORBA::COMM_FAILURE::_downcast(&e) ||
           CORBA::OBJECT_NOT_EXIST::_downcast(&e) || CORBA::TIMEOUT::_downcast(&e);
}

// A failed call in plain words, e.g. "TIMEOUT (no answer within 500 ms)".
std::string describeFailure(const CORBA::SystemException& e, CORBA::ULong timeoutMs) {
    if (CORBA::TRANSIENT::_downcast(&e)) return "TRANSIENT (peer unreachable)";
    if (CORBA::TIMEOUT::_downcast(&e))
        return "TIMEOUT (no answer within " + std::to_string(timeoutMs) + " ms)";
    if (CORBA::COMM_FAILURE::_downcast(&e)) return "COMM_FAILURE (connection to the peer lost)";
    if (CORBA::OBJECT_NOT_EXIST::_downcast(&e))
        return "OBJECT_NOT_EXIST (no such port at the peer)";
    char minor[16];
    std::snprintf(minor, sizeof minor, "0x%08x", static_cast<unsigned>(e.minor()));
    std::string text = std::string(e._name()) + " minor " + minor;
    const char* words = CORBA::BAD_PARAM::_downcast(&e) ? describeMinor(e.minor()) : nullptr;
    if (words) text += std::string(" (") + words + ")";
    return text;
}

// The same, as a reason to refuse a connection.
std::string describeContactFailure(const CORBA::SystemException& e, CORBA::ULong timeoutMs) {
    if (CORBA::TRANSIENT::_downcast(&e)) return "the peer is unreachable";
    if (CORBA::OBJECT_NOT_EXIST::_downcast(&e)) return "the peer has no such port";
    if (CORBA::BAD_OPERATION::_downcast(&e)) return "the peer is not a data in-port";
    if (CORBA::TIMEOUT::_downcast(&e))
        return "the peer did not answer within " + std::to_string(timeoutMs) + " ms";
    return "the peer failed: " + describeFailure(e, timeoutMs);
}

// Why the peer cannot take this connection's samples (empty: it can). Two
// calls; CORBA system exceptions reach the caller.
std::string peerMismatch(RTC::DataInPort_ptr peer, const char* dataType) {
    std::string error;
    if (!checkInterfaceVersion(peer, RTC::DataInPort::_PD_repoId, &error))
        return "interface version mismatch: " + error;
    CORBA::String_var type = peer->data_type();
    if (std::strcmp(type.in(), dataType) != 0)
        return std::string("the sample types differ (") + dataType + " here, " + type.in() +
               " at the peer)";
    return {};
}

void callPeer(RTC::DataInPort_ptr peer, const TimedDoubleSeq& sample, std::uint64_t id,
              std::uint64_t seq) {
    peer->put_doubles(sample, id, seq);
}
void callPeer(RTC::DataInPort_ptr peer, const TimedLong& sample, std::uint64_t id,
              std::uint64_t seq) {
    peer->put_long(sample, id, seq);
}

// What every remote connection keeps whatever its sample type: the peer, the
// counters, and the failure state (touched only by the one thread that makes
// the calls: the sender, or in sync mode the thread delivering the port).
class Link : public RemoteConnection {
  public:
    const ConnectionPolicy& policy() const override { return m_policy; }
    void describe(ConnectionInfo& info) const override {
        info.delivered = m_delivered.load(std::memory_order_relaxed);
        info.failed = m_failed.load(std::memory_order_relaxed);
        info.dropped = m_dropped.load(std::memory_order_relaxed);
        const double now = seconds(monotonicClock().now());
        std::lock_guard<std::mutex> hold(m_statsLock);
        info.rateHz = m_rate.rate(now);
        info.lastAgeS = m_hasStamp ? now - m_lastStamp : -1.0;
        info.lastError = m_lastError;
    }

  protected:
    Link(RTC::DataInPort_var peer, const ConnectionPolicy& policy, const char* dataType,
         std::uint64_t id)
        : m_peer(std::move(peer)), m_policy(policy), m_dataType(dataType), m_id(id) {}

    // One call with the next sequence number, preceded by a check of the
    // peer after a transport failure. Records the outcome; true if the peer
    // took the sample. `rethrow`: the failure also reaches the caller.
    template <class T>
    bool attempt(const T& sample, bool rethrow) {
        std::string mismatch;
        try {
            if (m_recheck) mismatch = peerMismatch(m_peer.in(), m_dataType);
            if (mismatch.empty()) {
                m_recheck = false;
                callPeer(m_peer.in(), sample, m_id, ++m_seq);
            }
        } catch (const CORBA::SystemException& e) {
            noteFailure(describeFailure(e, m_policy.timeout_ms), isTransportFailure(e));
            if (rethrow) throw;
            return false;
        }
        if (!mismatch.empty()) {
            // Replaced by a port this side cannot feed: try again later.
            noteFailure(mismatch, true);
            if (rethrow) throw CORBA::TRANSIENT(0, CORBA::COMPLETED_NO);
            return false;
        }
        noteDelivered(sample.tm);
        return true;
    }

    // True while the connection waits before its next attempt.
    bool backingOff() const { return m_backoff.count() > 0 && Steady::now() < m_retryAt; }

    RTC::DataInPort_var m_peer;
    const ConnectionPolicy m_policy;
    const char* const m_dataType;
    std::atomic<std::uint64_t> m_delivered{0}, m_failed{0}, m_dropped{0};
    bool m_recheck = false;  // the last attempt failed in transport: check the peer first
    Steady::time_point m_retryAt{};

  private:
    void noteFailure(std::string what, bool transport) {
        m_failed.fetch_add(1, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> hold(m_statsLock);
            m_lastError = std::move(what);
        }
        if (!transport) return;
        m_recheck = true;
        m_backoff = m_backoff.count() == 0 ? FIRST_BACKOFF : std::min(2 * m_backoff, LAST_BACKOFF);
        m_retryAt = Steady::now() + m_backoff;
    }
    void noteDelivered(const Time& stamp) {
        m_delivered.fetch_add(1, std::memory_order_relaxed);
        m_backoff = Millis(0);
        const double now = seconds(monotonicClock().now());
        std::lock_guard<std::mutex> hold(m_statsLock);
        m_lastStamp = seconds(stamp);
        m_hasStamp = true;
        m_rate.note(now);
        if (!m_lastError.empty()) m_lastError.clear();
    }

    const std::uint64_t m_id;
    std::uint64_t m_seq = 0;
    Millis m_backoff{0};
    mutable std::mutex m_statsLock;  // guards the rest
    RateMeter m_rate;
    double m_lastStamp = 0;
    bool m_hasStamp = false;
    std::string m_lastError;
};

template <class T>
class RemoteTarget final : public Link, public InPortTarget<T> {
  public:
    RemoteTarget(RTC::DataInPort_var peer, const ConnectionPolicy& policy, std::uint64_t id)
        : Link(std::move(peer), policy, DataTypeName<T>::value, id) {
        if (policy.mode == SEND_SYNC) return;
        m_queue.resize(policy.queue_length);
        m_sender = std::thread([this] { send(); });
    }
    ~RemoteTarget() override {
        {
            std::lock_guard<std::mutex> hold(m_queueLock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_sender.joinable()) m_sender.join();
    }

    void* target() override { return static_cast<InPortTarget<T>*>(this); }

    void put(const T& sample) override {
        if (m_policy.mode == SEND_SYNC) {
            if (backingOff()) {
                m_failed.fetch_add(1, std::memory_order_relaxed);
                throw CORBA::TRANSIENT(0, CORBA::COMPLETED_NO);
            }
            attempt(sample, true);
            return;
        }
        bool wake;
        {
            std::lock_guard<std::mutex> hold(m_queueLock);
            if (m_count == m_queue.size()) {
                m_dropped.fetch_add(1, std::memory_order_relaxed);
                if (m_policy.on_full == KEEP_OLDEST) return;
                popLocked();
            }
            assignSample(m_queue[(m_head + m_count) % m_queue.size()], sample);
            ++m_count;
            // A sender that is calling or backing off looks at the queue
            // when it is done: only an idle one needs waking (a system call).
            wake = m_idle;
            m_idle = false;
        }
        if (wake) m_wake.notify_one();
    }

  private:
    // The sender thread: one call at a time, oldest queued sample first.
    void send() {
        std::unique_lock<std::mutex> lock(m_queueLock);
        for (;;) {
            while (!m_stop && m_count == 0) {
                m_idle = true;
                m_wake.wait(lock);
            }
            m_idle = false;
            if (m_stop) return;
            if (backingOff()) {
                m_wake.wait_until(lock, m_retryAt, [&] { return m_stop; });
                continue;
            }
            // After a failure only the newest sample is worth sending.
            while (m_recheck && m_count > 1) {
                popLocked();
                m_failed.fetch_add(1, std::memory_order_relaxed);
            }
            assignSample(m_sending, m_queue[m_head]);
            popLocked();
            lock.unlock();
            const bool sent = attempt(m_sending, false);
            lock.lock();
            if (!sent && m_recheck) {
                // The peer is gone or hung: what waits would only arrive late.
                m_failed.fetch_add(m_count, std::memory_order_relaxed);
                m_count = 0;
            }
        }
    }
    void popLocked() {
        m_head = (m_head + 1) % m_queue.size();
        --m_count;
    }

    std::mutex m_queueLock;  // guards the queue, m_stop and m_idle
    std::condition_variable m_wake;
    std::vector<T> m_queue;  // a ring of preallocated samples
    std::size_t m_head = 0, m_count = 0;
    bool m_stop = false;
    bool m_idle = false;  // the sender waits for a sample
    T m_sending;          // the sample in the sender's call
    std::thread m_sender;
};

std::uint64_t randomConnectionId() {
    std::random_device random;
    std::uint64_t id = 0;
    while (id == 0) id = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    return id;
}

}  // namespace

std::shared_ptr<RemoteConnection> openRemoteConnection(CORBA::ORB_ptr orb, const std::string& url,
                                                       const ConnectionPolicy& policy,
                                                       const char* dataType, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::shared_ptr<RemoteConnection>();
    };
    const bool doubles = std::strcmp(dataType, DataTypeName<TimedDoubleSeq>::value) == 0;
    if (!doubles && std::strcmp(dataType, DataTypeName<TimedLong>::value) != 0)
        return fail(std::string("samples of type ") + dataType + " cannot go to another process");
    CORBA::Object_var object;
    try {
        object = orb->string_to_object(url.c_str());
    } catch (const CORBA::SystemException&) {
    }
    if (CORBA::is_nil(object))
        return fail("not an in-port URL (corbaloc::HOST:PORT/<instance>.<port>)");
    RTC::DataInPort_var peer = RTC::DataInPort::_unchecked_narrow(object);
    omniORB::setClientCallTimeout(peer.in(), policy.timeout_ms);
    try {
        const std::string mismatch = peerMismatch(peer.in(), dataType);
        if (!mismatch.empty()) return fail(mismatch);
    } catch (const CORBA::SystemException& e) {
        return fail(describeContactFailure(e, policy.timeout_ms));
    }
    const std::uint64_t id = randomConnectionId();
    if (doubles) return std::make_shared<RemoteTarget<TimedDoubleSeq>>(std::move(peer), policy, id);
    return std::make_shared<RemoteTarget<TimedLong>>(std::move(peer), policy, id);
}

}  // namespace detail
}  // namespace RTC
