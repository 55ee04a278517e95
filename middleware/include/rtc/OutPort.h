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
        std::uint64_t seq;
        {
            ComponentLock hold(lock);
            seq = stageLocked(sample);
        }
        if (seq == NOT_STAGED) return WriteStatus::NON_FINITE;
        return deliver(sample, seq);
    }

  private:
    friend class Publication;

    // Copies the data variable into `sample` and gives it the port's next
    // sequence number; NOT_STAGED (counted) if the copy is not all finite.
    // guard() is held.
    std::uint64_t stageLocked(T& sample) {
        assignSample(sample, m_value);
        if (!allFinite(sample)) return noteNonFinite();
        return nextSequence(sample.tm);
    }

    WriteStatus deliverStaged(const void* sample, std::uint64_t seq) override {
        return deliver(*static_cast<const T*>(sample), seq);
    }

    struct Outcome {
        bool any = false, failed = false, spent = false;
    };

    // Delivers `sample` unless a newer one was delivered or waits; if another
    // thread is delivering, leaves it in the mailbox for that thread.
    WriteStatus deliver(const T& sample, std::uint64_t seq) {
        {
            std::lock_guard<SpinLock> hold(m_delivery.lock);
            if (seq <= m_delivery.lastSeq || (m_delivery.hasMail && seq <= m_delivery.mailSeq)) {
                noteDropped();
                return WriteStatus::OK;
            }
            if (m_delivery.busy) {
                if (m_delivery.hasMail) noteDropped();
                assignSample(m_mail[m_delivery.mailIndex], sample);
                m_delivery.mailSeq = seq;
                m_delivery.mailFrom = detail::t_record;
                m_delivery.hasMail = true;
                return WriteStatus::OK;
            }
            m_delivery.busy = true;
            m_delivery.lastSeq = seq;
        }
        Outcome outcome;
        const T* next = &sample;
        bool othersSample = false;
        for (;;) {
            if (othersSample) {
                deliverForAnotherThread(*next);
            } else {
                deliverToSlots(*next, outcome);
            }
            std::lock_guard<SpinLock> hold(m_delivery.lock);
            if (m_delivery.hasMail && outcome.spent) {
                noteDropped();
                m_delivery.hasMail = false;
            }
            if (!m_delivery.hasMail) {
                m_delivery.busy = false;
                break;
            }
            next = &m_mail[m_delivery.mailIndex];
            othersSample = m_delivery.mailFrom != detail::t_record;
            m_delivery.mailIndex ^= 1;
            m_delivery.lastSeq = m_delivery.mailSeq;
            m_delivery.hasMail = false;
        }
        if (outcome.spent) return noteRefused(WriteStatus::RECURSION_LIMIT);
        if (outcome.failed) return WriteStatus::CONNECTION_FAILED;
        return outcome.any ? WriteStatus::OK : WriteStatus::NO_CONNECTION;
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
            Slot& slot = m_slots[i];
            auto* target =
                static_cast<InPortTarget<T>*>(slot.target.load(std::memory_order_seq_cst));
            if (!target) continue;
            outcome.any = true;
            if (!detail::takeDelivery()) {
                outcome.spent = true;
                return;
            }
            try {
                target->put(sample);
                noteDelivered(slot, sample.tm);
            } catch (...) {
                noteFailure(slot, detail::describeCurrentException().c_str());
                outcome.failed = true;
            }
        }
    }

    T& m_value;
    T m_mail[2];  // the mailbox: one buffer takes a waiting sample while the other is delivered
};

}  // namespace RTC
