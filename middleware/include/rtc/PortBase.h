// Ports and the connections between them.
//
// An out-port holds up to MAX_CONNECTIONS connections in a fixed table of
// slots, and apart from them up to MAX_SUBSCRIPTIONS receivers of tools that
// pull (subscribe()), so subscriptions never take a connection's slot. Each slot owns one
// connection target (rtc/detail/ConnectionTarget.h): an in-port of this process, or a peer in
// another process, made by the host or its control object and handed to connect(). write() walks
// the slots without a lock and without allocating. Connect and disconnect change a slot under a
// process-wide registry mutex; removal clears the slot under it, then (outside it) waits for the
// writes that began before the slot was cleared, keeping the slot reserved until then; what the
// slot owned is destroyed after that, outside the mutex. Nothing waits and nothing calls out while
// that mutex is held, so a write callback may look at, make and remove connections. Each in-port
// knows the out-ports that feed it, so a connection disappears with either port.
//
// One thread at a time delivers a port's samples, in sequence order; a
// sample staged while another thread delivers waits in a one-sample mailbox
// that the delivering thread empties before it returns, and a newer sample
// replaces an older one there (newest wins; the older is counted as dropped).
#pragma once

#include <rtc/Clock.h>
#include <rtc/ComponentMutex.h>
#include <rtc/ConnectionInfo.h>
#include <rtc/ConnectionPolicy.h>
#include <rtc/DataTypes.h>
#include <rtc/detail/PortSlots.h>
#include <rtc/detail/WriteRecord.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace RTC {

class RTObject_impl;
class OutPortBase;
namespace detail {
class InPortServant;
}  // namespace detail

class PortBase {
  public:
    explicit PortBase(const char* name);
    virtual ~PortBase();
    PortBase(const PortBase&) = delete;
    PortBase& operator=(const PortBase&) = delete;

    const std::string& name() const { return m_name; }
    RTObject_impl* owner() const { return m_owner; }
    // "<instance>.<port>", or the port name alone for a port of no component.
    std::string fullName() const;
    // Set by the component when the port is registered.
    void setOwner(RTObject_impl* owner) { m_owner = owner; }

  private:
    std::string m_name;
    RTObject_impl* m_owner = nullptr;
};

// A receiver of samples of type T in this process: an in-port, or a
// subscription's receiver. put() may throw (a refused sample); a connection
// that delivers here records it.
template <class T>
class InPortTarget {
  public:
    virtual void put(const T& sample) = 0;
    // A sample an out-port of this process staged: its values are known to be
    // finite (rtc/OutPort.h refuses others), so a target may skip that check.
    virtual void putStaged(const T& sample) { put(sample); }

  protected:
    ~InPortTarget() = default;
};

class InPortBase : public PortBase {
  public:
    explicit InPortBase(const char* name) : PortBase(name) {}
    ~InPortBase() override;

    // Repository id of the sample type.
    virtual const char* dataType() const = 0;
    // This port as an InPortTarget<T> of its own T, type-erased.
    virtual void* target() = 0;

    // Removes every connection that delivers here.
    void disconnectSources() { detachAll(); }

    // The values of a sample the component reads: a sample needs at least
    // `least` values, all finite, and holds at most `most` (the port never
    // stores more than its component reads), or the port refuses it with
    // CORBA::BAD_PARAM before the write callback runs. A component declares
    // it when it makes the port; expectValues(n) means exactly n. A port that
    // declares nothing takes up to DEFAULT_MOST_VALUES.
    static constexpr CORBA::ULong DEFAULT_MOST_VALUES = 4096;
    void expectValues(CORBA::ULong n) { expectValues(n, n); }
    void expectValues(CORBA::ULong least, CORBA::ULong most) {
        m_expected = least;
        m_most = most < least ? least : most;
    }
    CORBA::ULong expectedValues() const { return m_expected; }
    CORBA::ULong mostValues() const { return m_most; }

    // Samples accepted (passed to the write callback without an exception,
    // then buffered) and refused (bad sample, or the callback raised).
    virtual std::uint64_t accepted() const = 0;
    std::uint64_t refused() const { return m_refused.load(std::memory_order_relaxed); }
    // Samples from another process dropped because they came after a newer
    // sample of the same connection (calls may overtake each other).
    std::uint64_t staleDropped() const { return m_stale.load(std::memory_order_relaxed); }
    // Samples from another process dropped because they arrived after their
    // sender had given them up as lost (their call had timed out).
    std::uint64_t lateDropped() const { return m_late.load(std::memory_order_relaxed); }

  protected:
    // Removes every connection that delivers here; waits for deliveries in
    // flight. Derived ports call it before their own members go.
    void detachAll();
    // An atomic increment: put() is called from any number of threads at once.
    // (Accepted samples are counted by the buffer, under its own lock.)
    void countRefused() { m_refused.fetch_add(1, std::memory_order_relaxed); }

  private:
    friend class OutPortBase;
    friend class detail::InPortServant;
    void countStale() { m_stale.fetch_add(1, std::memory_order_relaxed); }
    void countLate() { m_late.fetch_add(1, std::memory_order_relaxed); }
    CORBA::ULong m_expected = 0;
    CORBA::ULong m_most = DEFAULT_MOST_VALUES;
    std::atomic<std::uint64_t> m_refused{0};
    std::atomic<std::uint64_t> m_stale{0};
    std::atomic<std::uint64_t> m_late{0};
    std::vector<OutPortBase*> m_sources;  // guarded by the registry mutex
};

// What write() did. A failed connection is not the same as none.
enum class WriteStatus {
    OK,                 // delivered to every connection (there is at least one), or
                        // handed to the thread delivering the port's samples, or
                        // superseded there by a newer sample (counted as dropped); for an
                        // async remote connection: queued (failures show in connections())
    NO_CONNECTION,      // nothing is connected
    CONNECTION_FAILED,  // at least one connection failed; the others were served
    INACTIVE,           // the component is not active: nothing is published
    LOCK_HELD,          // the caller holds its component's lock: refused (see rtc/RTC.h)
    RECURSION_LIMIT,    // the delivery chain is too deep or has done too much work: refused
    NON_FINITE,         // the sample holds NaN or an infinity: refused, nothing delivered
};
const char* toString(WriteStatus status);

class Publication;

class OutPortBase : public PortBase {
  public:
    static constexpr int MAX_CONNECTIONS = 16;
    static constexpr int MAX_SUBSCRIPTIONS = 16;

    explicit OutPortBase(const char* name) : PortBase(name) {}
    ~OutPortBase() override;

    virtual const char* dataType() const = 0;

    // Connects this port to the in-port `in` of this process (the policy is
    // kept and shown; a direct call has no queue or time-out). Refused (false,
    // reason in *error) when the sample types differ, the pair is already
    // connected, or the table is full.
    bool connect(InPortBase& in, std::string* error = nullptr) {
        return connect(in, defaultConnectionPolicy(), error);
    }
    bool connect(InPortBase& in, const ConnectionPolicy& policy, std::string* error = nullptr);
    // Connects this port to `target`, a connection made elsewhere (a peer in
    // another process: RTC::Manager::connectRemote). Refused (false, reason in
    // *error) when the sample types differ, a connection to the same end
    // exists, or the table is full; a refused target is destroyed outside
    // the registry mutex.
    bool connect(std::shared_ptr<detail::ConnectionTargetBase> target,
                 std::string* error = nullptr);
    // Connects `receiver` (a subscription's, in this process) in the slots
    // kept for subscriptions; refused (false, reason in *error) like
    // connect(), with "too many subscriptions" once those are taken.
    bool subscribe(InPortBase& receiver, std::string* error = nullptr);
    // Removes the connection to `in`; false if there was none. Returns once
    // no write that began before the removal can still reach `in`.
    bool disconnect(InPortBase& in);
    // Removes the connection whose peer is `peer` (as connections() names
    // it, in this process or another); false if there is none. Returns once
    // no write that began before can still reach it; a remote connection's
    // calls in flight have ended (each is bounded by its time-out).
    bool disconnect(const std::string& peer);
    void disconnectAll();
    std::vector<ConnectionInfo> connections() const;
    int connectionCount() const;

    // Writes refused because the caller held its lock or the delivery chain
    // reached its bound.
    std::uint64_t refusedWrites() const { return m_refusedWrites.load(std::memory_order_relaxed); }
    // Samples refused because they held NaN or an infinity. They are checked
    // when staged: a port that was never connected stages nothing.
    std::uint64_t nonFiniteWrites() const { return m_nonFinite.load(std::memory_order_relaxed); }
    // Samples not delivered because a newer one of this port was delivered
    // or waiting (newest wins).
    std::uint64_t droppedSamples() const { return m_dropped.load(std::memory_order_relaxed); }
    // Times a stamp went back by more than STAMP_RESTART_AFTER_S and the port
    // took it as a new time base (rtc/Clock.h).
    std::uint64_t timeBaseRestarts() const {
        return m_timeBaseRestarts.load(std::memory_order_relaxed);
    }

    // Blocks until every write of this port's component that another thread
    // began before the call has ended, or gone on to a sample left in its
    // port's mailbox (what it delivers then sees the connections as they are
    // at the call).
    void waitIdle() const;

    // The lock that guards the data variable: the owner's, else the port's own.
    ComponentMutex& guard() { return *m_guard; }
    // Binds the port to its component's lock and publishing gate (done when
    // the component registers it).
    void bindOwner(ComponentMutex& lock, const std::atomic<bool>& publishing) {
        m_guard = &lock;
        m_gate = &publishing;
    }

  protected:
    // How a sample was staged: refused, with the deliverer's role taken by
    // this thread, or to be left for the thread that has the role.
    struct Staging {
        std::uint64_t seq = 0;  // 0: refused (not finite)
        bool claimed = false;
    };

    // write() machinery shared by all sample types.
    // False while the owner is not active.
    bool publishing() const { return !m_gate || m_gate->load(std::memory_order_seq_cst); }
    // The staged sample's sequence number; sets its stamp: never below the
    // port's last one, unless it went back by more than
    // STAMP_RESTART_AFTER_S (a new time base, counted). Called with guard()
    // held.
    std::uint64_t nextSequence(Time& stamp) {
        const Time now = detail::t_stamp ? *detail::t_stamp : detail::publicationStamp();
        // Compared as one number, computed from the values (not read back
        // from the sample just written).
        std::uint64_t order = orderKey(now);
        if (order < m_lastStampOrder) order = orderAfterStepBack(order);
        m_lastStampOrder = order;
        stamp = fromOrderKey(order);
        return ++m_seq;
    }
    // The order key a stamp `order` below the port's last one gets: the last
    // one for a small step, else `order` itself (counted). guard() is held.
    __attribute__((noinline)) std::uint64_t orderAfterStepBack(std::uint64_t order) {
        const std::int64_t back =
            toNanoseconds(fromOrderKey(m_lastStampOrder)) - toNanoseconds(fromOrderKey(order));
        if (back <= static_cast<std::int64_t>(STAMP_RESTART_AFTER_S * NS_PER_S))
            return m_lastStampOrder;
        m_timeBaseRestarts.fetch_add(1, std::memory_order_relaxed);
        return order;
    }
    // Counts a sample refused because it is not finite; what staging it gives.
    Staging noteNonFinite() {
        m_nonFinite.fetch_add(1, std::memory_order_relaxed);
        return {};
    }
    // Delivers a sample this port staged (of the port's own type).
    virtual WriteStatus deliverStaged(const void* sample, Staging staging) = 0;
    // Gives up a role taken while staging a sample that is not delivered.
    virtual void abandonStaged(Staging staging) = 0;
    // Takes the deliverer's role if it is free. guard() is held.
    bool claimDeliveryLocked() {
        if (m_delivery.busy.load(std::memory_order_acquire)) return false;
        m_delivery.busy.store(true, std::memory_order_relaxed);
        m_delivery.deliverer.store(detail::t_record, std::memory_order_relaxed);
        return true;
    }
    void noteDropped() { m_dropped.fetch_add(1, std::memory_order_relaxed); }
    WriteStatus noteRefused(WriteStatus status) {
        m_refusedWrites.fetch_add(1, std::memory_order_relaxed);
        return status;
    }
    bool hasConnections() const { return m_slotsInUse.load(std::memory_order_acquire) > 0; }
    // A connection to `in` of this port's sample type; null if `in` takes
    // another type.
    virtual std::shared_ptr<detail::ConnectionTargetBase> localConnection(
        InPortBase& in, const ConnectionPolicy& policy) = 0;

    // Connections first, then subscriptions.
    detail::ConnectionSlot m_slots[MAX_CONNECTIONS + MAX_SUBSCRIPTIONS];
    std::atomic<int> m_slotsInUse{0};  // slots at index >= this are empty
    detail::DeliveryRole m_delivery;

  private:
    friend class InPortBase;
    friend class Publication;
    // Clears the slot (registry mutex held) and keeps it reserved; what it
    // owned goes to `released`, to be destroyed once no write can use it.
    void clearSlotLocked(detail::ConnectionSlot& slot,
                         std::vector<std::shared_ptr<detail::ConnectionTargetBase>>& released);
    // Lets go of what removed slots owned, once the waits are over. A
    // removal made inside a delivery chain of this thread (a write callback
    // removing a connection of the port that is delivering to it) may be
    // inside one of these targets' deliveries further out on its own stack:
    // those targets are kept (m_retired) until the chain's outermost write has
    // moved on. The others go now, outside the registry mutex.
    void release(std::vector<std::shared_ptr<detail::ConnectionTargetBase>>& released);
    // Moves the kept targets that no chain can still be in to `doomed`.
    // Registry mutex held.
    void collectRetiredLocked(std::vector<std::shared_ptr<detail::ConnectionTargetBase>>& doomed);
    // Waits until no slot of this port is reserved by a removal in progress.
    void waitForRemovals() const;
    // connect() into the slots [first, end); `kind` names them in a refusal.
    bool connectInSlots(std::shared_ptr<detail::ConnectionTargetBase> target, int first, int end,
                        const char* kind, std::string* error);
    // Removes the connections whose slot `match` selects (called under the
    // registry mutex); returns once no write that began before can reach
    // them, and what they owned is gone. False if none matched.
    template <class Match>
    bool removeMatching(Match match);
    ComponentMutex m_ownGuard;
    ComponentMutex* m_guard = &m_ownGuard;
    const std::atomic<bool>* m_gate = nullptr;
    std::uint64_t m_seq = 0;  // guarded by guard()
    std::uint64_t m_lastStampOrder =
        0;  // the last stamp, seconds above nanoseconds; guarded by guard()
    std::atomic<std::uint64_t> m_refusedWrites{0};
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_nonFinite{0};
    std::atomic<std::uint64_t> m_timeBaseRestarts{0};
    struct Retired {
        std::shared_ptr<detail::ConnectionTargetBase> target;
        const detail::WriteRecord::Entry* outermost;  // the removing chain's outermost write
        std::uint64_t token;                          // its announcement then
        std::uint64_t nextSamples;                    // and the samples it had gone on to
    };
    std::vector<Retired> m_retired;  // guarded by the registry mutex
};

}  // namespace RTC
