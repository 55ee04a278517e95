/*
 * Takes samples for an in-port from remote callers through four typed entry points that lead to
 * two shared templates: put orders samples by sequence number alone, deliver also judges their
 * age. Both go through putIfTool first, which settles type errors and connection 0 before
 * m_orderLock is taken. What is admitted ends in putSample on the calling thread.
 */
#include "transport/InPortServant.h"

#include <rtc/InPort.h>
#include <rtc/RTObject.h>

namespace RTC {
namespace detail {

// The ORB frees the returned string, so it gets a fresh copy, not the constant.
char* InPortServant::interface_id() { return CORBA::string_dup(RTC::DataInPort::_PD_repoId); }

char* InPortServant::data_type() { return CORBA::string_dup(m_port.dataType()); }

template <class T>
bool InPortServant::putIfTool(const T& sample, CORBA::ULongLong connection) {
    if (std::strcmp(m_port.dataType(), DataTypeName<T>::value) != 0)
        throw CORBA::BAD_PARAM(MINOR_WRONG_TYPE, CORBA::COMPLETED_NO);
    if (connection != 0) return false;
    const RTObject_impl* owner = m_port.owner();
    // A port without an owner has no state to check, so its tool samples are taken.
    if (owner && !owner->publishing()) {
        m_port.countRefused();
        throw CORBA::BAD_PARAM(MINOR_NOT_ACTIVE, CORBA::COMPLETED_NO);
    }
    putSample(m_port, sample);
    return true;
}

template <class T>
void InPortServant::put(const T& sample, CORBA::ULongLong connection, CORBA::ULongLong seq) {
    if (putIfTool(sample, connection)) return;
    std::lock_guard<std::mutex> hold(m_orderLock);
    // The number stays used even if putSample then throws: once 7 is admitted, a second 7 or a 6
    // is stale.
    if (!m_order.admit(connection, seq)) {
        m_port.countStale();
        return;
    }
    putSample(m_port, sample);
}

template <class T>
void InPortServant::deliver(const T& sample, const SendInfo& sending) {
    if (putIfTool(sample, sending.connection)) return;
    std::lock_guard<std::mutex> hold(m_orderLock);
    // Read under the lock, so arrivals are noted in the order they are judged.
    const auto arrival = static_cast<std::uint64_t>(toNanoseconds(m_clock.now()));
    // With a time-out of 100 ms and a fastest transit of 5 ms, a transit of 120 ms is late (115 ms
    // over), and its number is not recorded.
    switch (m_order.admit(sending.connection, sending.seq, sending.sent_ns, sending.timeout_ms,
                          arrival)) {
        case SequenceFilter::Admission::Stale:
            m_port.countStale();
            return;
        case SequenceFilter::Admission::Late:
            m_port.countLate();
            return;
        case SequenceFilter::Admission::Taken:
            break;
    }
    // What the port's callback publishes goes on with the chain's budget.
    const CarriedDeliveries chain(sending.deliveries);
    putSample(m_port, sample);
}

void InPortServant::put_doubles(const TimedDoubleSeq& sample, CORBA::ULongLong connection,
                                CORBA::ULongLong seq) {
    put(sample, connection, seq);
}

void InPortServant::put_long(const TimedLong& sample, CORBA::ULongLong connection,
                             CORBA::ULongLong seq) {
    put(sample, connection, seq);
}

void InPortServant::deliver_doubles(const TimedDoubleSeq& sample, const SendInfo& sending) {
    deliver(sample, sending);
}

void InPortServant::deliver_long(const TimedLong& sample, const SendInfo& sending) {
    deliver(sample, sending);
}

}  // namespace detail
}  // namespace RTC
