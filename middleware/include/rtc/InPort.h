// InPort<T, RingBuffer>: receives samples. For every sample written to it, in
// this order: the sample is checked (expectValues), the write callback runs on
// the writing thread (what it publishes meanwhile carries the sample's stamp,
// rtc/detail/WriteRecord.h), and the sample is stored in a ring buffer that replaces
// the oldest sample once full and never refuses one. A check that fails or a
// callback that raises sends the exception back to the writer, and the sample
// is not stored. put() is thread-safe; read() is for one reader at a time.
#pragma once

#include <rtc/OnWrite.h>
#include <rtc/PortBase.h>
#include <rtc/RingBuffer.h>

#include <cstring>

namespace RTC {

template <class T, template <class> class Buffer = RingBuffer>
class InPort : public InPortBase, public InPortTarget<T> {
  public:
    // `value` is the data variable that read() fills. The blocking flags and
    // time-outs are accepted for compatibility; writes never block and reads
    // return at once.
    InPort(const char* name, T& value, int bufferLength = 64, bool /*readBlock*/ = false,
           bool /*writeBlock*/ = false, int /*readTimeout*/ = 0, int /*writeTimeout*/ = 0)
        : InPortBase(name),
          m_value(value),
          m_buffer(bufferLength > 0 ? static_cast<std::size_t>(bufferLength) : 1) {}
    ~InPort() override { detachAll(); }

    // The callback stays owned by the caller and must outlive the port's use.
    void setOnWrite(OnWrite<T>* callback) { m_onWrite = callback; }

    const char* dataType() const override { return DataTypeName<T>::value; }
    void* target() override { return static_cast<InPortTarget<T>*>(this); }

    // Delivers one sample (see above). Raises what the check or the callback
    // raises.
    void put(const T& sample) override {
        accept(sample, [this](const T& s) { checkSample(s, expectedValues(), mostValues()); });
    }
    // The same for a sample staged in this process, known to be finite.
    void putStaged(const T& sample) override {
        accept(sample, [this](const T& s) { checkLength(s, expectedValues(), mostValues()); });
    }

    // Every accepted sample goes into the buffer exactly once, so the
    // buffer's count of writes is the count of accepted samples.
    std::uint64_t accepted() const override { return m_buffer.written(); }

    // True if the buffer holds a sample not read yet.
    bool isNew() const { return m_buffer.readable() > 0; }
    // Moves the oldest unread sample into the data variable; false if none.
    bool read() { return m_buffer.read(m_value); }
    Buffer<T>& buffer() { return m_buffer; }

  private:
    template <class Check>
    void accept(const T& sample, Check check) {
        try {
            check(sample);
            if (m_onWrite) {
                const detail::StampScope stamp(sample.tm);
                (*m_onWrite)(sample);
            }
        } catch (...) {
            countRefused();
            throw;
        }
        m_buffer.write(sample);
    }

    T& m_value;
    Buffer<T> m_buffer;
    OnWrite<T>* m_onWrite = nullptr;
};

// Writes one sample straight into an in-port known only by its base class (a
// tool, or code in another module), as a remote writer would: the port's
// check and callback exceptions reach the caller. False if the sample type
// is not the port's.
template <class T>
bool putSample(InPortBase& port, const T& sample) {
    if (std::strcmp(port.dataType(), DataTypeName<T>::value) != 0) return false;
    static_cast<InPortTarget<T>*>(port.target())->put(sample);
    return true;
}

}  // namespace RTC
