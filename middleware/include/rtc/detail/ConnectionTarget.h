// The seam between an out-port and its connections. An out-port's slot owns
// one connection target: it delivers the port's samples (with their stamps)
// and describes itself (kind, peer, policy, counters). The port does not know
// what is behind it: an in-port of this process (LocalConnection.h), a peer
// in another process (the transport's remote connection), or any later kind,
// each made by whoever may make it (the port for a local one, the host or its
// control object for the others) and handed to OutPortBase::connect().
#pragma once

#include <rtc/Clock.h>
#include <rtc/ConnectionInfo.h>
#include <rtc/detail/RateMeter.h>
#include <rtc/detail/SpinLock.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace RTC {

class InPortBase;

namespace detail {

// What every connection counts. Deliveries are noted by one thread at a time
// (the thread that delivers the port's samples, or a connection's own
// sender); the counters may be read by any thread.
class DeliveryStats {
  public:
    // One sample the receiver took; `rateSecond` is the whole second it
    // counts in for the rate.
    void noteDelivered(const Time& stamp, std::int64_t rateSecond) {
        m_delivered.store(m_delivered.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
        m_lastStamp.store(orderKey(stamp), std::memory_order_relaxed);
        m_rate.note(rateSecond);
    }
    // One sample lost to a failed delivery, and why (shown until the next
    // delivery succeeds).
    void noteFailure(std::string what) {
        noteLost(1);
        std::lock_guard<SpinLock> hold(m_errorLock);
        m_lastError = std::move(what);
        m_deliveredAtError = m_delivered.load(std::memory_order_relaxed);
    }
    // `count` samples lost for the reason already recorded.
    void noteLost(std::uint64_t count) { m_failed.fetch_add(count, std::memory_order_relaxed); }
    void noteDropped() { m_dropped.fetch_add(1, std::memory_order_relaxed); }

    // Counters, rate, age of the last stamp and last error: the rate at
    // `rateNow` on the clock the rate's seconds were noted on, the age at
    // `wallNow` on this process's wall clock (negative: the stamp is ahead).
    void fill(ConnectionInfo& info, const Time& rateNow, const Time& wallNow) const {
        info.delivered = m_delivered.load(std::memory_order_relaxed);
        info.failed = m_failed.load(std::memory_order_relaxed);
        info.dropped = m_dropped.load(std::memory_order_relaxed);
        info.rateHz = m_rate.rate(toSeconds(rateNow));
        const std::uint64_t stamp = m_lastStamp.load(std::memory_order_relaxed);
        info.stamped = stamp != NONE;
        info.lastAgeS = info.stamped ? secondsBetween(fromOrderKey(stamp), wallNow) : -1.0;
        std::lock_guard<SpinLock> hold(m_errorLock);
        // A delivery that succeeded after the failure clears it.
        if (info.delivered <= m_deliveredAtError) info.lastError = m_lastError;
    }

  private:
    std::atomic<std::uint64_t> m_delivered{0}, m_failed{0}, m_dropped{0};
    static constexpr std::uint64_t NONE = ~std::uint64_t{0};
    std::atomic<std::uint64_t> m_lastStamp{NONE};  // of the last sample delivered (orderKey)
    RateMeter m_rate;
    mutable SpinLock m_errorLock;  // guards the last error and the count it came after
    std::string m_lastError;
    std::uint64_t m_deliveredAtError = 0;
};

class ConnectionTargetBase {
  public:
    virtual ~ConnectionTargetBase() = default;
    ConnectionTargetBase(const ConnectionTargetBase&) = delete;
    ConnectionTargetBase& operator=(const ConnectionTargetBase&) = delete;

    // Repository id of the sample type it takes.
    virtual const char* dataType() const = 0;
    // The in-port of this process it delivers to; null for a receiver in
    // another process. Two targets are the same connection's end when both
    // this and peer() are equal.
    virtual InPortBase* localPort() const = 0;
    // How tools and disconnect() name the receiver: "<instance>.<port>" in
    // this process, its URL elsewhere.
    const std::string& peer() const { return m_peer; }
    const ConnectionPolicy& policy() const { return m_policy; }

    // Kind, peer, policy, counters, rate, age and last error.
    ConnectionInfo describe() const {
        ConnectionInfo info;
        info.peer = m_peer;
        info.remote = localPort() == nullptr;
        info.policy = m_policyWords;
        info.policySettings = m_policy;
        m_stats.fill(info, rateNow(), wallClock().now());
        return info;
    }

    // Now on the clock whose whole seconds the target notes deliveries in
    // for its rate: the monotonic clock, unless the target says otherwise.
    virtual Time rateNow() const { return monotonicClock().now(); }

  protected:
    ConnectionTargetBase(std::string peer, const ConnectionPolicy& policy, std::string policyWords)
        : m_peer(std::move(peer)), m_policy(policy), m_policyWords(std::move(policyWords)) {}

    DeliveryStats m_stats;

  private:
    const std::string m_peer;
    const ConnectionPolicy m_policy;
    const std::string m_policyWords;
};

template <class T>
class ConnectionTarget : public ConnectionTargetBase {
  public:
    // Delivers one sample that an out-port of this process staged (its
    // values are finite). Called by one thread at a time: the thread that
    // delivers the port's samples. False if the delivery failed; the target
    // has counted and recorded the failure.
    virtual bool deliver(const T& sample) = 0;

  protected:
    using ConnectionTargetBase::ConnectionTargetBase;
};

}  // namespace detail
}  // namespace RTC
