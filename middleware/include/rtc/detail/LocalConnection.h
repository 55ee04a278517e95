// A connection to an in-port of this process: delivering a sample is a
// direct call of the in-port (its check, write callback and buffer) on the
// delivering thread. A refusal or an exception of the write callback is
// counted and recorded here and fails this delivery only.
//
// Its rate counts samples by the whole second of their stamps, so that a
// delivery reads no clock: stamps are on this machine's monotonic clock
// unless they came from another machine, in which case the rate (like the
// age of the last stamp) is not meaningful. The policy is kept and shown by
// tools; none of it applies to a direct call.
#pragma once

#include <rtc/ExceptionWords.h>
#include <rtc/PortBase.h>
#include <rtc/detail/ConnectionTarget.h>

namespace RTC {
namespace detail {

template <class T>
class LocalConnection final : public ConnectionTarget<T> {
  public:
    // `receiver` is `port` as the receiver of samples of type T.
    LocalConnection(InPortBase& port, InPortTarget<T>& receiver, const ConnectionPolicy& policy)
        : ConnectionTarget<T>(port.fullName(), policy, "in process"),
          m_port(port),
          m_receiver(receiver) {}

    const char* dataType() const override { return DataTypeName<T>::value; }
    InPortBase* localPort() const override { return &m_port; }

    bool deliver(const T& sample) override {
        try {
            m_receiver.putStaged(sample);
        } catch (...) {
            this->m_stats.noteFailure(describeCurrentException());
            return false;
        }
        this->m_stats.noteDelivered(sample.tm, sample.tm.sec);
        return true;
    }
    // Deliveries count for the rate in the seconds of their stamps (reading
    // a clock per sample would be a measurable part of a hop): the rate is
    // read against the wall clock that stamps are.
    Time rateNow() const override { return wallClock().now(); }

  private:
    InPortBase& m_port;
    InPortTarget<T>& m_receiver;
};

}  // namespace detail
}  // namespace RTC
