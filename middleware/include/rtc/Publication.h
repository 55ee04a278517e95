// Publication: the results of one callback, staged together and delivered
// in order.
//
// Constructed, it takes the component's lock (it replaces ComponentLock in a
// callback that publishes). The callback changes the component's state and
// fills its out-ports' data variables, then stage()s each port it publishes:
// the data variable is copied, with the port's next sequence number and the
// stamp of the sample being handled; a copy holding NaN or an infinity is
// refused (WriteStatus::NON_FINITE, counted by the port) and the other
// staged samples still go. publish() (or the destructor) releases
// the lock, then delivers the staged samples in the order staged. So the
// samples of one callback always belong together, whatever other threads do
// to the data variables afterwards, and no lock is held across a delivery.
// If the callback leaves by an exception, nothing is delivered.
//
//     void operator()(const RTC::TimedDoubleSeq& v) {
//         RTC::Publication pub(c.mutex());
//         if (!c.active) return;
//         ...fill c.m_a, c.m_b...
//         pub.stage(c.m_aOut);
//         pub.stage(c.m_bOut);
//     }  // delivered here, in that order
#pragma once

#include <rtc/OutPort.h>

#include <cassert>
#include <exception>

namespace RTC {

class Publication {
  public:
    explicit Publication(ComponentMutex& lock)
        : m_lock(lock), m_uncaught(std::uncaught_exceptions()) {
        if (!m_level.entered()) {
            m_refusal = WriteStatus::RECURSION_LIMIT;
        } else if (lock.heldByCurrentThread()) {
            m_refusal = WriteStatus::LOCK_HELD;
            return;  // the caller's lock still guards the state
        } else {
            m_level.announce(&lock);
        }
        m_lock.lock();
        m_locked = true;
    }
    ~Publication() {
        if (std::uncaught_exceptions() > m_uncaught) {
            unlock();
            for (int i = 0; i < m_count; ++i) m_staged[i].port->abandonStaged(m_staged[i].staging);
            return;
        }
        publish();
    }
    Publication(const Publication&) = delete;
    Publication& operator=(const Publication&) = delete;

    // Stages the content of `port`'s data variable. `port` belongs to the
    // component whose lock this publication holds; at most MAX_STAGED ports.
    // OK, or why nothing was staged.
    template <class T, template <class> class B>
    WriteStatus stage(OutPort<T, B>& port) {
        assert(&port.guard() == &m_lock && m_count < detail::MAX_STAGED);
        if (m_refusal != WriteStatus::OK) return port.noteRefused(m_refusal);
        if (!port.publishing()) return WriteStatus::INACTIVE;
        if (!port.hasConnections()) return WriteStatus::NO_CONNECTION;
        T& sample = detail::staged<T>(m_level.depth(), m_count);
        const OutPortBase::Staging staging = port.stageLocked(sample);
        if (!staging.seq) return WriteStatus::NON_FINITE;
        m_staged[m_count++] = {&port, &sample, staging};
        return WriteStatus::OK;
    }

    // Releases the lock and delivers what was staged; the first status other
    // than OK, else OK. Once: later calls deliver nothing.
    WriteStatus publish() {
        unlock();
        WriteStatus result = WriteStatus::OK;
        for (int i = 0; i < m_count; ++i) {
            const Staged& s = m_staged[i];
            const WriteStatus status = s.port->deliverStaged(s.sample, s.staging);
            if (result == WriteStatus::OK) result = status;
        }
        m_count = 0;
        return result;
    }

  private:
    struct Staged {
        OutPortBase* port;
        const void* sample;
        OutPortBase::Staging staging;
    };
    void unlock() {
        if (!m_locked) return;
        m_locked = false;
        m_lock.unlock();
    }

    ComponentMutex& m_lock;
    detail::WriteLevel m_level;
    const int m_uncaught;
    bool m_locked = false;
    WriteStatus m_refusal = WriteStatus::OK;
    Staged m_staged[detail::MAX_STAGED];
    int m_count = 0;
};

}  // namespace RTC
