// OutPort<T, NullBuffer>: publishes the current content of its data variable
// to every connected in-port.
//
// write() (thread-safe): takes a snapshot of the data variable under the
// owning component's lock, releases it, then delivers the snapshot to each
// connection in turn by a direct call. An exception raised by one receiver is
// recorded on that connection and delivery goes on to the others. Nothing is
// allocated per sample once each thread has published a sample of the
// largest length once. See rtc/RTC.h for the rule on locks.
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
        detail::DeliveryScope scope(this);
        if (!scope.entered()) return noteRefused(WriteStatus::RECURSION_LIMIT);
        ComponentMutex& lock = guard();
        if (lock.heldByCurrentThread()) return noteRefused(WriteStatus::LOCK_HELD);

        detail::InFlight inFlight(m_writers);
        if (!publishing()) return WriteStatus::INACTIVE;
        const int slots = m_slotsInUse.load(std::memory_order_acquire);
        if (slots == 0) return WriteStatus::NO_CONNECTION;

        T& sample = detail::snapshot<T>(scope.depth());
        {
            ComponentLock hold(lock);
            assignSample(sample, m_value);
        }
        bool any = false;
        bool failed = false;
        for (int i = 0; i < slots; ++i) {
            Slot& slot = m_slots[i];
            auto* target =
                static_cast<InPortTarget<T>*>(slot.target.load(std::memory_order_acquire));
            if (!target) continue;
            any = true;
            try {
                target->put(sample);
                noteDelivered(slot);
            } catch (...) {
                noteFailure(slot, detail::describeCurrentException().c_str());
                failed = true;
            }
        }
        if (failed) return WriteStatus::CONNECTION_FAILED;
        return any ? WriteStatus::OK : WriteStatus::NO_CONNECTION;
    }

  private:
    T& m_value;
};

}  // namespace RTC
