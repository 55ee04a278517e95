// Ports and the connections between them.
//
// An out-port holds up to MAX_CONNECTIONS connections in a fixed table of
// slots. Each slot points at a connection target: the in-port itself in the
// same process, or (for a peer in another process) a target object that the
// slot owns. write() walks the slots without a lock and without allocating;
// connect and disconnect change a slot under a process-wide registry mutex
// and, on removal, wait until no write() that could still see the old target
// is in flight. Each in-port knows the out-ports that feed it, so a
// connection disappears with either port.
#pragma once

#include <rtc/ComponentMutex.h>
#include <rtc/DataTypes.h>
#include <rtc/SpinLock.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace RTC {

class RTObject_impl;
class OutPortBase;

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

// Where an out-port delivers samples of type T: an in-port of this process, or
// a stand-in for one elsewhere. put() may throw; the out-port records it.
template <class T>
class InPortTarget {
  public:
    virtual void put(const T& sample) = 0;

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

    // Samples need at least `n` values, all finite, or the port refuses them
    // with CORBA::BAD_PARAM before the write callback runs.
    void expectValues(CORBA::ULong n) { m_expected = n; }
    CORBA::ULong expectedValues() const { return m_expected; }

    // Samples accepted (passed to the write callback without an exception,
    // then buffered) and refused (bad sample, or the callback raised).
    virtual std::uint64_t accepted() const = 0;
    std::uint64_t refused() const { return m_refused.load(std::memory_order_relaxed); }

  protected:
    // Removes every connection that delivers here; waits for deliveries in
    // flight. Derived ports call it before their own members go.
    void detachAll();
    // An atomic increment: put() is called from any number of threads at once.
    // (Accepted samples are counted by the buffer, under its own lock.)
    void countRefused() { m_refused.fetch_add(1, std::memory_order_relaxed); }

  private:
    friend class OutPortBase;
    CORBA::ULong m_expected = 0;
    std::atomic<std::uint64_t> m_refused{0};
    std::vector<OutPortBase*> m_sources;  // guarded by the registry mutex
};

// What write() did. A failed connection is not the same as none.
enum class WriteStatus {
    OK,                 // delivered to every connection (there is at least one)
    NO_CONNECTION,      // nothing is connected
    CONNECTION_FAILED,  // at least one connection raised; the others were served
    INACTIVE,           // the component is not active: nothing is published
    LOCK_HELD,          // the caller holds its component's lock: refused (see rtc/RTC.h)
    RECURSION_LIMIT,    // samples went round a connection cycle too often: refused
};
const char* toString(WriteStatus status);

// One connection as seen by tools.
struct ConnectionInfo {
    std::string peer;  // "<instance>.<port>" of the receiving port
    std::uint64_t delivered = 0;
    std::uint64_t failed = 0;
    std::string lastError;  // empty while the last delivery succeeded
};

class OutPortBase : public PortBase {
  public:
    static constexpr int MAX_CONNECTIONS = 16;

    explicit OutPortBase(const char* name) : PortBase(name) {}
    ~OutPortBase() override;

    virtual const char* dataType() const = 0;

    // Connects this port to `in`. Refused (false, reason in *error) when the
    // sample types differ, the pair is already connected, or the table is full.
    bool connect(InPortBase& in, std::string* error = nullptr);
    // Removes the connection to `in`; false if there was none.
    bool disconnect(InPortBase& in);
    void disconnectAll();
    std::vector<ConnectionInfo> connections() const;
    int connectionCount() const;

    // Writes refused because the caller held its lock or went round a cycle.
    std::uint64_t refusedWrites() const { return m_refusedWrites.load(std::memory_order_relaxed); }

    // Blocks until no write() is in flight on another thread.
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
    struct Slot {
        std::atomic<void*> target{nullptr};
        InPortBase* local = nullptr;  // the in-port, for a connection in this process
        std::shared_ptr<void> owned;  // a target the slot keeps alive
        std::string peer;
        std::atomic<std::uint64_t> delivered{0}, failed{0};
        SpinLock errorLock;
        std::string lastError;
    };

    // write() machinery shared by all sample types.
    // False while the owner is not active.
    bool publishing() const { return !m_gate || m_gate->load(std::memory_order_seq_cst); }
    void noteDelivered(Slot& slot) { slot.delivered.fetch_add(1, std::memory_order_relaxed); }
    void noteFailure(Slot& slot, const char* what);
    WriteStatus noteRefused(WriteStatus status) {
        m_refusedWrites.fetch_add(1, std::memory_order_relaxed);
        return status;
    }

    Slot m_slots[MAX_CONNECTIONS];
    std::atomic<int> m_slotsInUse{0};  // slots at index >= this are empty
    mutable std::atomic<int> m_writers{0};

  private:
    friend class InPortBase;
    void detachLocked(InPortBase& in);
    void releaseSlotLocked(Slot& slot);
    ComponentMutex m_ownGuard;
    ComponentMutex* m_guard = &m_ownGuard;
    const std::atomic<bool>* m_gate = nullptr;
    std::atomic<std::uint64_t> m_refusedWrites{0};
};

namespace detail {
// The chain of write() calls on this thread: a sample delivered by one port
// can make its receiver publish on another, and so on. The depth is bounded.
constexpr int MAX_DELIVERY_DEPTH = 16;
// The chain itself: thread-local, in the runtime's static TLS block (the
// runtime is always loaded with the program), so reaching it is one load.
extern thread_local const void* t_chain[MAX_DELIVERY_DEPTH]
    __attribute__((tls_model("initial-exec")));
extern thread_local int t_depth __attribute__((tls_model("initial-exec")));

class DeliveryScope {
  public:
    explicit DeliveryScope(const void* port)
        : m_entered(t_depth < MAX_DELIVERY_DEPTH), m_depth(t_depth) {
        if (m_entered) t_chain[t_depth++] = port;
    }
    ~DeliveryScope() {
        if (m_entered) --t_depth;
    }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;
    bool entered() const { return m_entered; }
    int depth() const { return m_depth; }
    // How many write() calls of `port` the calling thread is inside.
    static int countOnThisThread(const void* port);

  private:
    bool m_entered;
    int m_depth;
};

// Counts a write() in flight for the lifetime of the object.
class InFlight {
  public:
    explicit InFlight(std::atomic<int>& counter) : m_counter(counter) {
        m_counter.fetch_add(1, std::memory_order_seq_cst);
    }
    ~InFlight() { m_counter.fetch_sub(1, std::memory_order_release); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

  private:
    std::atomic<int>& m_counter;
};

// The snapshot that write() delivers: one per depth of the delivery chain on
// each thread, so concurrent and nested writes never share one. Defined in
// the runtime for its sample types.
template <class T>
T& snapshot(int depth);
template <>
TimedDoubleSeq& snapshot<TimedDoubleSeq>(int depth);
template <>
TimedLong& snapshot<TimedLong>(int depth);

// Describes the exception being handled, for a connection's record.
std::string describeCurrentException();
}  // namespace detail

}  // namespace RTC
