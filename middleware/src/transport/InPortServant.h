// The CORBA object of a data in-port (RTC::DataInPort of Remote.idl), offered
// by the manager at "<instance>.<port>". A put runs the port's own put (check,
// write callback, buffer) on the ORB thread that carries the call, so the
// port's refusals (CORBA::BAD_PARAM with its minor code) reach the remote
// writer. Samples of one connection that arrive after a newer one are
// dropped and counted (InPortBase::staleDropped), and so are those that
// arrive after their sender gave them up (InPortBase::lateDropped,
// SequenceFilter.h): calls of one connection may be dispatched on several
// ORB threads at once, so the arrival time is read, and the checks and the
// put are made, under one lock, and the port's callback sees each
// connection's samples in order. Samples of connection 0 (a tool) bypass
// both, and are refused (BAD_PARAM, MINOR_NOT_ACTIVE, counted as refused)
// while the port's component is not active: the tool hears that the sample
// was not taken, where a connection's samples are dropped as usual.
#pragma once

#include <rtc/Clock.h>
#include <rtc/PortBase.h>

#include <Remote.hh>
#include <mutex>

#include "transport/SequenceFilter.h"

namespace RTC {
namespace detail {

class InPortServant : public POA_RTC::DataInPort, public PortableServer::RefCountServantBase {
  public:
    // Arrivals are read on `clock` (monotonic).
    explicit InPortServant(InPortBase& port, Clock& clock = monotonicClock())
        : m_port(port), m_clock(clock) {}

    char* interface_id() override;
    char* data_type() override;
    void put_doubles(const TimedDoubleSeq& sample, CORBA::ULongLong connection,
                     CORBA::ULongLong seq) override;
    void put_long(const TimedLong& sample, CORBA::ULongLong connection,
                  CORBA::ULongLong seq) override;
    void deliver_doubles(const TimedDoubleSeq& sample, const SendInfo& sending) override;
    void deliver_long(const TimedLong& sample, const SendInfo& sending) override;

  private:
    template <class T>
    void put(const T& sample, CORBA::ULongLong connection, CORBA::ULongLong seq);
    template <class T>
    void deliver(const T& sample, const SendInfo& sending);
    // Checks the type; takes a tool's sample (connection 0) or refuses it.
    // True if the sample was a tool's.
    template <class T>
    bool putIfTool(const T& sample, CORBA::ULongLong connection);

    InPortBase& m_port;
    Clock& m_clock;
    std::mutex m_orderLock;  // guards m_order, held across the put it admits
    SequenceFilter m_order;
};

}  // namespace detail
}  // namespace RTC
