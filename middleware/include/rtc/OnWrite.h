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

}  // namespace RTC
