// OnWrite<T>: the write callback of an in-port. operator() runs on the thread
// that writes the sample, before the sample is buffered; an exception it
// raises goes back to the writer and the sample is not buffered.
#pragma once

namespace RTC {

template <class T>
class OnWrite {
  public:
    virtual ~OnWrite() {}
    virtual void operator()(const T& value) = 0;
};

// A write callback that calls a member function of its owner, so one
// component can route several in-ports to methods of its own:
//     RTC::OnWriteMember<solver, RTC::TimedDoubleSeq> m_onVel{this, &solver::onVel};
template <class Owner, class T>
class OnWriteMember final : public OnWrite<T> {
  public:
    using Handler = void (Owner::*)(const T&);
    OnWriteMember(Owner* owner, Handler handler) : m_owner(owner), m_handler(handler) {}
    void operator()(const T& value) override { (m_owner->*m_handler)(value); }

  private:
    Owner* const m_owner;
    const Handler m_handler;
};

}  // namespace RTC
