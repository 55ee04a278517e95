// What each thread is publishing, kept where the runtime can see it.
//
// A write (or a publication of several samples) is one level of the thread's
// delivery chain: a sample delivered by one port can make its receiver
// publish on another, and so on. Each level announces, in the thread's write
// record, the lock of the component it publishes for and a token of its own;
// a thread that must wait for the writes in flight (disconnect, deactivate)
// notes the announcements present when it starts and waits for those alone,
// so writes that begin later never hold it up. The announcement is ordered
// before the publishing gate is checked and before any connection is looked
// at, so a write either sees the gate closed (or the slot cleared) or is
// waited for. The writer's side of that handshake costs no fence instruction:
// the waiter's side makes every thread fence (rtc/detail/AsymmetricFence.h).
//
// A write that delivers its port's samples may go on to samples other threads
// left in the port's mailbox (rtc/OutPort.h); it says so each time
// (announceNextSample). A removed connection waits only until then: what the
// write delivers next sees the cleared slot, so continuous writers never hold
// a removal up. A deactivation waits for the whole write: those samples were
// staged while the component was active, and each is delivered before
// deactivate() returns (after the gate is closed no new one is staged, so the
// wait ends).
//
// The chain is bounded twice: in depth (MAX_DELIVERY_DEPTH nested levels) and
// in work (MAX_DELIVERIES_PER_WRITE deliveries on the thread for one
// outermost write), so a connection cycle of any fan-out ends. A sample
// that came from another process carries the deliveries its chain made
// there (RTC::SendInfo); the write its in-port's callback makes starts with
// them spent (CarriedDeliveries), so a cycle across processes ends too.
//
// The thread also carries the stamp of the sample it is handling (set by an
// in-port around its write callback, and by the execution context around a
// lifecycle callback): what it publishes meanwhile carries that stamp.
#pragma once

#include <rtc/detail/AsymmetricFence.h>
#include <BasicDataType.hh>
#include <atomic>
#include <cstdint>

namespace RTC {
namespace detail {

constexpr int MAX_DELIVERY_DEPTH = 16;
constexpr int MAX_DELIVERIES_PER_WRITE = 256;
// Samples one level may stage together (rtc/Publication.h).
constexpr int MAX_STAGED = 4;

struct WriteRecord {
    struct Entry {
        std::atomic<const void*> key{nullptr};  // the publishing component's lock
        std::atomic<std::uint64_t> token{0};    // the write's announcement
        // Samples the write went on to from its port's mailbox.
        std::atomic<std::uint64_t> nextSamples{0};
    };
    Entry entries[MAX_DELIVERY_DEPTH];
    std::uint64_t issued = 0;  // tokens handed out; the owning thread's
    // Where the thread stages samples for delivery: per level of the chain
    // and per sample staged at that level, so concurrent, nested and sibling
    // samples never share one. The owning thread's alone.
    TimedDoubleSeq stagedDoubles[MAX_DELIVERY_DEPTH][MAX_STAGED];
    TimedLong stagedLongs[MAX_DELIVERY_DEPTH][MAX_STAGED];
};

// The calling thread's state, in the runtime's static TLS block (the runtime
// is always loaded with the program), so reaching it is one load. Declared
// `__thread` (constant-initialised, no constructor): code in other modules
// then reaches it directly, without a call to a per-variable initialiser.
#define RTC_THREAD_STATE __thread __attribute__((tls_model("initial-exec")))
extern RTC_THREAD_STATE WriteRecord* t_record;
extern RTC_THREAD_STATE int t_depth;
extern RTC_THREAD_STATE int t_budget;
extern RTC_THREAD_STATE int t_carried;  // deliveries spent before this thread's chain
extern RTC_THREAD_STATE const Time* t_stamp;

// Gives the calling thread a record (once per thread; records are reused
// after their thread ends and never freed).
WriteRecord& registerWriter();

// How far waitForWrites follows a write that goes on to samples other
// threads left in its port's mailbox (see above).
enum class WriteWait {
    CURRENT_SAMPLE,  // until the write ends or goes on to another sample
    WHOLE_WRITE,     // until the write ends, with every sample it delivers
};

// Waits until every write announced for `key` by another thread before the
// call has ended (or, with CURRENT_SAMPLE, gone on to another sample).
void waitForWrites(const void* key, WriteWait until);

// One level of the chain, for the lifetime of the object.
class WriteLevel {
  public:
    WriteLevel() : m_depth(t_depth), m_entered(m_depth < MAX_DELIVERY_DEPTH) {
        if (!m_entered) return;
        if (m_depth == 0) t_budget = MAX_DELIVERIES_PER_WRITE - t_carried;
        ++t_depth;
    }
    ~WriteLevel() {
        if (m_entry) m_entry->key.store(nullptr, std::memory_order_release);
        if (m_entered) --t_depth;
    }
    WriteLevel(const WriteLevel&) = delete;
    WriteLevel& operator=(const WriteLevel&) = delete;

    bool entered() const { return m_entered; }
    int depth() const { return m_depth; }
    // Announces a write for the component locked by `key` (see above).
    void announce(const void* key) {
        WriteRecord& record = t_record ? *t_record : registerWriter();
        m_entry = &record.entries[m_depth];
        m_entry->token.store(++record.issued, std::memory_order_relaxed);
        m_entry->key.store(key, std::memory_order_release);
        // Pairs with the heavy fence of waitForWrites (rtc/detail/AsymmetricFence.h).
        lightFence();
    }

  private:
    const int m_depth;
    const bool m_entered;
    WriteRecord::Entry* m_entry = nullptr;
};

// The write of the thread's current level goes on to another sample (a
// deliverer taking one from its port's mailbox): a removal that noted the
// announcement before need not wait for the rest, since what the write does
// from here on sees the cleared slot (the same handshake as
// WriteLevel::announce).
inline void announceNextSample() {
    WriteRecord::Entry& entry = t_record->entries[t_depth - 1];
    // Release: a waiter that sees the new count (acquire) and then destroys
    // what the write used before is ordered after that use. A plain store on
    // x86, as relaxed is; only the owning thread changes it.
    entry.nextSamples.store(entry.nextSamples.load(std::memory_order_relaxed) + 1,
                            std::memory_order_release);
    lightFence();
}

// The calling thread's staging place for the `index`th sample of the level
// at `depth`; the level has announced itself, so the thread has a record.
template <class T>
T& staged(int depth, int index);
template <>
inline TimedDoubleSeq& staged<TimedDoubleSeq>(int depth, int index) {
    return t_record->stagedDoubles[depth][index];
}
template <>
inline TimedLong& staged<TimedLong>(int depth, int index) {
    return t_record->stagedLongs[depth][index];
}

// Takes one delivery from the thread's budget; false once it is spent.
inline bool takeDelivery() {
    if (t_budget <= 0) return false;
    --t_budget;
    return true;
}

// The deliveries the thread's chain has made so far, those carried in from
// another process included (what a connection to another process passes on).
inline int spentDeliveries() { return t_depth > 0 ? MAX_DELIVERIES_PER_WRITE - t_budget : 0; }

// While it lives, the chain the thread starts (at depth 0) counts `spent`
// deliveries (at most MAX_DELIVERIES_PER_WRITE) as made already: a sample
// from another process, whose chain made them there.
class CarriedDeliveries {
  public:
    explicit CarriedDeliveries(std::uint64_t spent) : m_previous(t_carried), m_set(t_depth == 0) {
        if (m_set)
            t_carried = spent < MAX_DELIVERIES_PER_WRITE ? static_cast<int>(spent)
                                                         : MAX_DELIVERIES_PER_WRITE;
    }
    ~CarriedDeliveries() {
        if (m_set) t_carried = m_previous;
    }
    CarriedDeliveries(const CarriedDeliveries&) = delete;
    CarriedDeliveries& operator=(const CarriedDeliveries&) = delete;

  private:
    const int m_previous;
    const bool m_set;
};

// While it lives, what the thread publishes carries `stamp`.
class StampScope {
  public:
    explicit StampScope(const Time& stamp) : m_previous(t_stamp) { t_stamp = &stamp; }
    ~StampScope() { t_stamp = m_previous; }
    StampScope(const StampScope&) = delete;
    StampScope& operator=(const StampScope&) = delete;

  private:
    const Time* m_previous;
};

// The stamp of what the thread publishes now: the stamp in scope, else the
// wall clock (stamps are the wall clock, rtc/Clock.h).
Time publicationStamp();

}  // namespace detail
}  // namespace RTC
