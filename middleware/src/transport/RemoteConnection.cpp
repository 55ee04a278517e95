#include "transport/RemoteConnection.h"

#include <rtc/Clock.h>
#include <rtc/ExceptionWords.h>
#include <rtc/InterfaceVersion.h>
#include <rtc/Printable.h>
#include <rtc/Tls.h>
#include <rtc/detail/BoundedQueue.h>
#include <rtc/detail/WriteRecord.h>

#include <Remote.hh>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace RTC {
namespace detail {

namespace {

using Steady = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr Millis FIRST_BACKOFF{10}, LAST_BACKOFF{1000};

// Why the peer cannot be contacted, as a reason to refuse a connection.
std::string describeContactFailure(const CORBA::SystemException& e, CORBA::ULong timeoutMs) {
    switch (failureKind(e)) {
        case FailureKind::Unreachable:
            return "the peer is unreachable";
        case FailureKind::NoSuchObject:
            return "the peer has no such port";
        case FailureKind::WrongInterface:
            return "the peer is not a data in-port";
        case FailureKind::TimedOut:
            return "the peer did not answer within " + std::to_string(timeoutMs) + " ms";
        default:
            return "the peer failed: " + describeException(e, timeoutMs);
    }
}

// Why the peer cannot take this connection's samples (empty: it can). Two
// calls; CORBA system exceptions reach the caller.
std::string peerMismatch(RTC::DataInPort_ptr peer, const char* dataType) {
    std::string error;
    if (!checkInterfaceVersion(peer, RTC::DataInPort::_PD_repoId, &error))
        return "interface version mismatch: " + error;
    CORBA::String_var type = peer->data_type();
    if (std::strcmp(type.in(), dataType) != 0)
        return std::string("the sample types differ (") + dataType + " here, " +
               quotedInput(type.in()) + " at the peer)";
    return {};
}

void callPeer(RTC::DataInPort_ptr peer, const TimedDoubleSeq& sample,
              const RTC::SendInfo& sending) {
    peer->deliver_doubles(sample, sending);
}
void callPeer(RTC::DataInPort_ptr peer, const TimedLong& sample, const RTC::SendInfo& sending) {
    peer->deliver_long(sample, sending);
}

template <class T>
class RemoteConnection final : public ConnectionTarget<T> {
  public:
    RemoteConnection(const std::string& url, RTC::DataInPort_var peer,
                     const ConnectionPolicy& policy, std::uint64_t id)
        : ConnectionTarget<T>(url, policy, describePolicy(policy)),
          m_peer(std::move(peer)),
          m_id(id),
          m_sync(policy.mode == SEND_SYNC),
          m_queue(m_sync ? 1 : policy.queue_length,
                  policy.on_full == KEEP_OLDEST ? Overflow::KeepOldest : Overflow::KeepNewest),
          m_chains(m_queue.capacity(),
                   policy.on_full == KEEP_OLDEST ? Overflow::KeepOldest : Overflow::KeepNewest) {
        if (!m_sync) m_sender = std::thread([this] { send(); });
    }
    ~RemoteConnection() override {
        {
            std::lock_guard<std::mutex> hold(m_queueLock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_sender.joinable()) m_sender.join();
    }

    const char* dataType() const override { return DataTypeName<T>::value; }
    InPortBase* localPort() const override { return nullptr; }

    bool deliver(const T& sample) override {
        if (m_sync) {
            if (backingOff()) {
                this->m_stats.noteLost(1);
                return false;
            }
            return attempt(sample, spentDeliveries());
        }
        bool wake;
        {
            std::lock_guard<std::mutex> hold(m_queueLock);
            const std::uint64_t dropped = m_queue.dropped();
            m_queue.push(sample);
            m_chains.push(spentDeliveries());
            if (m_queue.dropped() != dropped) this->m_stats.noteDropped();
            // A sender that is calling or backing off looks at the queue
            // when it is done: only an idle one needs waking (a system call).
            wake = m_idle;
            m_idle = false;
        }
        if (wake) m_wake.notify_one();
        return true;
    }

  private:
    // One call with the next sequence number, preceded by a check of the
    // peer after a transport failure. Records the outcome; true if the peer
    // took the sample. Made by one thread at a time (the sender, or in sync
    // mode the thread delivering the port's samples).
    bool attempt(const T& sample, int deliveries) {
        std::string mismatch;
        try {
            if (m_recheck) mismatch = peerMismatch(m_peer.in(), DataTypeName<T>::value);
            if (mismatch.empty()) {
                m_recheck = false;
                // The send time and the time-out let the peer refuse this
                // sample if it arrives after the call has timed out here.
                RTC::SendInfo sending;
                sending.connection = m_id;
                sending.seq = ++m_seq;
                sending.sent_ns = static_cast<std::uint64_t>(toNanoseconds(monotonicClock().now()));
                sending.timeout_ms = this->policy().timeout_ms;
                sending.deliveries = static_cast<CORBA::ULong>(deliveries);
                callPeer(m_peer.in(), sample, sending);
            }
        } catch (const CORBA::SystemException& e) {
            // A peer that refuses this host's role refuses every sample
            // until a certificate changes: it is backed off like a peer
            // that is gone, not called at the sample rate.
            noteFailure(describeException(e, this->policy().timeout_ms),
                        isTransportFailure(failureKind(e)) ||
                            CORBA::NO_PERMISSION::_downcast(&e) != nullptr);
            return false;
        }
        if (!mismatch.empty()) {
            // Replaced by a port this side cannot feed: try again later.
            noteFailure(mismatch, true);
            return false;
        }
        m_backoff = Millis(0);
        const double now = toSeconds(monotonicClock().now());
        this->m_stats.noteDelivered(sample.tm, static_cast<std::int64_t>(std::floor(now)));
        return true;
    }

    void noteFailure(std::string what, bool transport) {
        this->m_stats.noteFailure(std::move(what));
        if (!transport) return;
        m_recheck = true;
        m_backoff = m_backoff.count() == 0 ? FIRST_BACKOFF : std::min(2 * m_backoff, LAST_BACKOFF);
        m_retryAt = Steady::now() + m_backoff;
    }

    // True while the connection waits before its next attempt.
    bool backingOff() const { return m_backoff.count() > 0 && Steady::now() < m_retryAt; }

    // The sender thread: one call at a time, oldest queued sample first.
    void send() {
        std::unique_lock<std::mutex> lock(m_queueLock);
        for (;;) {
            while (!m_stop && m_queue.empty()) {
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
            while (m_recheck && m_queue.size() > 1) {
                m_queue.pop();
                m_chains.pop();
                this->m_stats.noteLost(1);
            }
            m_queue.pop(m_sending);
            int deliveries = 0;
            m_chains.pop(deliveries);
            lock.unlock();
            const bool sent = attempt(m_sending, deliveries);
            lock.lock();
            // The peer is gone or hung: what waits would only arrive late.
            if (!sent && m_recheck) {
                this->m_stats.noteLost(m_queue.clear());
                m_chains.clear();
            }
        }
    }

    RTC::DataInPort_var m_peer;
    const std::uint64_t m_id;
    const bool m_sync;
    // The calling thread's: the sequence, the failure state and the back-off.
    std::uint64_t m_seq = 0;
    bool m_recheck = false;  // the last attempt failed in transport: check the peer first
    Millis m_backoff{0};
    Steady::time_point m_retryAt{};

    std::mutex m_queueLock;  // guards the queue, m_stop and m_idle
    std::condition_variable m_wake;
    BoundedQueue<T> m_queue;
    // Beside each queued sample, in step with m_queue (same capacity and
    // overflow): the deliveries its chain had made when it was queued.
    BoundedQueue<int> m_chains;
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

std::shared_ptr<ConnectionTargetBase> openRemoteConnection(CORBA::ORB_ptr orb,
                                                           const std::string& url,
                                                           const ConnectionPolicy& policy,
                                                           const char* dataType,
                                                           std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::shared_ptr<ConnectionTargetBase>();
    };
    const bool doubles = std::strcmp(dataType, DataTypeName<TimedDoubleSeq>::value) == 0;
    if (!doubles && std::strcmp(dataType, DataTypeName<TimedLong>::value) != 0)
        return fail(std::string("samples of type ") + dataType + " cannot go to another process");
    CORBA::Object_var object;
    try {
        object = orb->string_to_object(transportUrl(url).c_str());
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
    if (doubles)
        return std::make_shared<RemoteConnection<TimedDoubleSeq>>(url, std::move(peer), policy, id);
    return std::make_shared<RemoteConnection<TimedLong>>(url, std::move(peer), policy, id);
}

}  // namespace detail
}  // namespace RTC
