#include "transport/InPortServant.h"

#include <rtc/InPort.h>

namespace RTC {
namespace detail {

char* InPortServant::interface_id() { return CORBA::string_dup(RTC::DataInPort::_PD_repoId); }

char* InPortServant::data_type() { return CORBA::string_dup(m_port.dataType()); }

template <class T>
void InPortServant::put(const T& sample, CORBA::ULongLong connection, CORBA::ULongLong seq) {
    if (std::strcmp(m_port.dataType(), DataTypeName<T>::value) != 0)
        throw CORBA::BAD_PARAM(MINOR_WRONG_TYPE, CORBA::COMPLETED_NO);
    if (connection == 0) {
        putSample(m_port, sample);
        return;
    }
    std::lock_guard<std::mutex> hold(m_orderLock);
    if (!m_order.admit(connection, seq)) {
        m_port.countStale();
        return;
    }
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

}  // namespace detail
}  // namespace RTC
