// The CORBA object of a data in-port (RTC::DataInPort of Remote.idl), offered
// by the manager at "<instance>.<port>". A put runs the port's own put (check,
// write callback, buffer) on the ORB thread that carries the call, so the
// port's refusals (CORBA::BAD_PARAM with its minor code) reach the remote
// writer. Samples of one connection that arrive after a newer one are
// dropped and counted (InPortBase::staleDropped): calls of one connection may
// be dispatched on several ORB threads at once, so the order check and the
// put are made under one lock, and the port's callback sees each connection's
// samples in order. Samples of connection 0 (a tool) bypass both.
#pragma once

#include <rtc/PortBase.h>

#include <Remote.hh>
#include <mutex>

#include "transport/SequenceFilter.h"

namespace RTC {
namespace detail {

class InPortServant : public POA_RTC::DataInPort, public PortableServer::RefCountServantBase {
  public:
    explicit InPortServant(InPortBase& port) : m_port(port) {}

    char* interface_id() override;
    char* data_type() override;
    void put_doubles(const TimedDoubleSeq& sample, CORBA::ULongLong connection,
                     CORBA::ULongLong seq) override;
    void put_long(const TimedLong& sample, CORBA::ULongLong connection,
                  CORBA::ULongLong seq) override;

  private:
    template <class T>
    void put(const T& sample, CORBA::ULongLong connection, CORBA::ULongLong seq);

    InPortBase& m_port;
    std::mutex m_orderLock;  // guards m_order, held across the put it admits
    SequenceFilter m_order;
};

}  // namespace detail
}  // namespace RTC
