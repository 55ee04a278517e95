// OutPort<T, NullBuffer>: publishes the current content of its data variable
// to every connected in-port.
//
// write() (thread-safe) stages and delivers one sample: under the owning
// component's lock it copies the data variable, gives the copy the port's
// next sequence number and its stamp, releases the lock, then delivers the
// copy to each connection in turn by a direct call. A copy that holds NaN or
// an infinity is refused (WriteStatus::NON_FINITE, counted in
// nonFiniteWrites()) and nothing is delivered. A callback that fills
// several out-ports stages them together instead (rtc/Publication.h). An
// exception raised by one receiver is recorded on that connection and
// delivery goes on to the others. One thread at a time delivers a port's
// samples, in sequence order (rtc/PortBase.h). Nothing is allocated per
// sample once each thread has published a sample of the largest length
// once. See rtc/RTC.h for the rule on locks.
#pragma once

#include <rtc/PortBase.h>
#include <rtc/RingBuffer.h>
#include <rtc/detail/LocalConnection.h>

#include <cstring>

namespace RTC {

template <class T, template <class> class Buffer = NullBuffer>
class OutPort : public OutPortBase {
  public:
    // Components never set the stamp of their data variable: it starts at
    // zero (not stamped) rather than at whatever the memory held.
    OutPort(const char* name, T& value) : OutPortBase(name), m_value(value) { m_value.tm = Time{}; }
    ~OutPort() override { disconnectAll(); }

    const char* dataType() const override { return DataTypeName<T>::value; }

    WriteStatus write() {
        detail::WriteLevel level;
        if (!level.entered()) return noteRefused(WriteStatus::RECURSION_LIMIT);
        ComponentMutex& lock = guard();
        if (lock.heldByCurrentThread()) return noteRefused(WriteStatus::LOCK_HELD);
        level.announce(&lock);
        if (!publishing()) return WriteStatus::INACTIVE;
        if (!hasConnections()) return WriteStatus::NO_CONNECTION;
        T& sample = detail::staged<T>(level.depth(), 0);
        Staging staging;
        {
            ComponentLock hold(lock);
            staging = stageLocked(sample);
        }
        if (!staging.seq) return WriteStatus::NON_FINITE;
        return deliver(sample, staging);
    }

  private:
    friend class Publication;

    // Copies the data variable into `sample`, gives it the port's next
    // sequence number, and takes the deliverer's role if it is free; refused
    // (counted) if the data variable is not all finite. guard() is held.
    // Always inline in write(): a call here is a measurable part of a hop.
    __attribute__((always_inline)) Staging stageLocked(T& sample) {
        if (!assignFiniteSample(sample, m_value)) return noteNonFinite();
        Staging staging;
        staging.seq = nextSequence(sample.tm);
        staging.claimed = claimDeliveryLocked();
        return staging;
    }

    std::shared_ptr<detail::ConnectionTargetBase> localConnection(
        InPortBase& in, const ConnectionPolicy& policy) override {
        if (std::strcmp(in.dataType(), dataType()) != 0) return nullptr;
        auto* receiver = static_cast<InPortTarget<T>*>(in.target());
        return std::make_shared<detail::LocalConnection<T>>(in, *receiver, policy);
    }

    WriteStatus deliverStaged(const void* sample, Staging staging) override {
        return deliver(*static_cast<const T*>(sample), staging);
    }
    void abandonStaged(Staging staging) override {
        if (!staging.claimed) return;
        Outcome outcome;
        deliverMailbox(outcome);
    }

    struct Outcome {
        bool any = false, failed = false, spent = false;
    };

    WriteStatus deliver(const T& sample, Staging staging) {
        Outcome outcome;
        if (staging.claimed) {
            deliverOwn(sample, staging.seq, outcome);
        } else {
            leaveForDeliverer(sample, staging.seq, outcome);
            outcome.any = true;  // handed over, or delivered here
        }
        if (outcome.spent) return noteRefused(WriteStatus::RECURSION_LIMIT);
        if (outcome.failed) return WriteStatus::CONNECTION_FAILED;
        return outcome.any ? WriteStatus::OK : WriteStatus::NO_CONNECTION;
    }

    // With the deliverer's role: delivers the thread's own sample, then
    // whatever waits in the mailbox, then gives the role up.
    void deliverOwn(const T& sample, std::uint64_t seq, Outcome& outcome) {
        deliverNext(sample, seq, false, outcome);
        if (!m_delivery.hasMail.load(std::memory_order_acquire) && giveUpDelivery()) return;
        deliverMailbox(outcome);
    }

    // With the deliverer's role: delivers what waits in the mailbox, in
    // sequence order, until it is empty, then gives the role up.
    __attribute__((noinline)) void deliverMailbox(Outcome& outcome) {
        std::uint64_t seq = 0;
        bool othersSample = false;
        const T* next = nextOrStop(seq, othersSample, outcome.spent);
        while (next) {
            // A removal waiting for this write stops waiting here: what it
            // delivers from now on sees the cleared slot. A deactivation
            // waits on: the sample was staged while the component was active
            // (its writer passed the gate), so it goes out even if the gate
            // has closed since.
            detail::announceNextSample();
            deliverNext(*next, seq, othersSample, outcome);
            next = nextOrStop(seq, othersSample, outcome.spent);
        }
    }

    // Delivers one sample of the port, unless a newer one went first (then
    // it is dropped, counted).
    void deliverNext(const T& next, std::uint64_t seq, bool othersSample, Outcome& outcome) {
        if (seq <= m_delivery.lastSeq) {
            noteDropped();
            outcome.any = true;
            return;
        }
        m_delivery.lastSeq = seq;
        if (othersSample)
            deliverForAnotherThread(next);
        else
            deliverToSlots(next, outcome);
    }

    // Gives the deliverer's role up; false if a sample was left meanwhile
    // and this thread took the role back to deliver it (unless its writer
    // took the role itself).
    bool giveUpDelivery() {
        m_delivery.deliverer.store(nullptr, std::memory_order_relaxed);
        m_delivery.busy.store(false, std::memory_order_release);
        detail::lightFence();
        return !m_delivery.hasMail.load(std::memory_order_acquire) || !reclaimDelivery();
    }

    // The deliverer's next sample from the mailbox; else gives the role up
    // and returns nullptr.
    const T* nextOrStop(std::uint64_t& seq, bool& othersSample, bool spent) {
        for (;;) {
            if (m_delivery.hasMail.load(std::memory_order_acquire)) {
                if (const T* next = takeMail(seq, othersSample, spent)) return next;
            }
            if (giveUpDelivery()) return nullptr;
        }
    }

    // Waits a little for the sample left in the mailbox to be taken by the
    // deliverer or replaced by a newer one (whose writer then answers for
    // it): under contention that is the usual case, and it spares the
    // heavy fence, which all the process's threads would feel.
    bool handedOn(std::uint64_t seq) const {
        for (int spin = 0; spin < 200; ++spin) {
            if (!m_delivery.hasMail.load(std::memory_order_acquire) ||
                m_delivery.mailSeq.load(std::memory_order_relaxed) != seq)
                return true;
            detail::pause();
        }
        return false;
    }

    // Takes the role back for a sample left while it was free.
    __attribute__((noinline)) bool reclaimDelivery() {
        ComponentLock hold(guard());
        return claimDeliveryLocked();
    }

    // The deliverer empties the mailbox: the sample, unless the chain's work is
    // spent (then it is dropped); the next one waits in the other buffer.
    const T* takeMail(std::uint64_t& seq, bool& othersSample, bool spent) {
        std::lock_guard<SpinLock> hold(m_delivery.mailLock);
        if (!m_delivery.hasMail.load(std::memory_order_relaxed)) return nullptr;
        m_delivery.hasMail.store(false, std::memory_order_relaxed);
        if (spent) {
            noteDropped();
            return nullptr;
        }
        const T* next = &m_mail[m_delivery.mailIndex];
        m_delivery.mailIndex ^= 1;
        seq = m_delivery.mailSeq.load(std::memory_order_relaxed);
        othersSample = m_delivery.mailFrom != detail::t_record;
        return next;
    }

    // Another thread had the role when `sample` was staged: leaves it in the
    // mailbox (replacing, and counting as dropped, an older waiting one), then
    // makes sure the deliverer cannot have missed it: if the role was given up
    // meanwhile, takes it and delivers the mailbox itself.
    void leaveForDeliverer(const T& sample, std::uint64_t seq, Outcome& outcome) {
        bool ownChain = false;
        {
            std::lock_guard<SpinLock> hold(m_delivery.mailLock);
            if (m_delivery.hasMail.load(std::memory_order_relaxed)) {
                noteDropped();
                if (seq <= m_delivery.mailSeq.load(std::memory_order_relaxed)) return;
            }
            assignSample(m_mail[m_delivery.mailIndex], sample);
            m_delivery.mailSeq.store(seq, std::memory_order_relaxed);
            m_delivery.mailFrom = detail::t_record;
            m_delivery.hasMail.store(true, std::memory_order_release);
            // The deliverer is this thread, further out in its chain: it looks
            // at the mailbox before it gives the role up.
            ownChain = m_delivery.deliverer.load(std::memory_order_relaxed) == detail::t_record;
        }
        if (ownChain || handedOn(seq)) return;
        detail::heavyFence();
        if (m_delivery.busy.load(std::memory_order_acquire) || !reclaimDelivery()) return;
        deliverMailbox(outcome);
    }

    // A sample that another thread wrote while this one was delivering: its
    // deliveries are that write's work, not a cycle of this thread's, so they
    // get a budget of their own and leave this write's budget and result as
    // they were. A sample that runs out of it is counted as dropped.
    void deliverForAnotherThread(const T& sample) {
        const int own = detail::t_budget;
        detail::t_budget = detail::MAX_DELIVERIES_PER_WRITE;
        Outcome theirs;
        deliverToSlots(sample, theirs);
        detail::t_budget = own;
        if (theirs.spent) noteDropped();
    }

    // Called only by the thread that delivers the port's samples.
    void deliverToSlots(const T& sample, Outcome& outcome) {
        const int slots = m_slotsInUse.load(std::memory_order_acquire);
        for (int i = 0; i < slots; ++i) {
            auto* target = static_cast<detail::ConnectionTarget<T>*>(
                m_slots[i].target.load(std::memory_order_seq_cst));
            if (!target) continue;
            outcome.any = true;
            if (!detail::takeDelivery()) {
                outcome.spent = true;
                return;
            }
            if (!target->deliver(sample)) outcome.failed = true;
        }
    }

    T& m_value;
    T m_mail[2];  // the mailbox: one buffer takes a waiting sample while the other is delivered
};

}  // namespace RTC
