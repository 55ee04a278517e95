// Small components and helpers shared by the runtime's tests.
#pragma once

#include <rtc/RTC.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace probe {

// Unstamped samples: the stamp is zero, not whatever the memory held.
inline RTC::TimedDoubleSeq sample(std::initializer_list<double> values) {
    RTC::TimedDoubleSeq s;
    s.tm = RTC::Time{};
    s.data.length(static_cast<CORBA::ULong>(values.size()));
    CORBA::ULong i = 0;
    for (double v : values) s.data[i++] = v;
    return s;
}

inline RTC::TimedDoubleSeq filled(CORBA::ULong n, double value) {
    RTC::TimedDoubleSeq s;
    s.tm = RTC::Time{};
    s.data.length(n);
    for (CORBA::ULong i = 0; i < n; ++i) s.data[i] = value;
    return s;
}

// A write callback that records what it saw, and can be told to throw.
class Recorder : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    void operator()(const RTC::TimedDoubleSeq& value) override {
        if (fail) throw CORBA::BAD_PARAM(7, CORBA::COMPLETED_NO);
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
        last.assign(value.data.get_buffer(), value.data.get_buffer() + value.data.length());
        if (port) bufferedBefore.push_back(port->buffer().written());
    }
    std::mutex mutex;
    int calls = 0;
    std::atomic<bool> fail{false};
    std::vector<double> last;
    std::vector<std::uint64_t> bufferedBefore;
    RTC::InPort<RTC::TimedDoubleSeq>* port = nullptr;
};

// A component with one in-port "in" and one out-port "out" that records every
// lifecycle callback (name and thread) and can be told to fail one.
class Probe : public RTC::DataFlowComponentBase {
  public:
    explicit Probe(RTC::Manager* m = nullptr)
        : RTC::DataFlowComponentBase(m), in("in", inData), out("out", outData) {
        registerInPort("in", in);
        registerOutPort("out", out);
        outData.data.length(3);
    }
    RTC::ReturnCode_t onInitialize() override { return note("onInitialize"); }
    RTC::ReturnCode_t onFinalize() override { return note("onFinalize"); }
    RTC::ReturnCode_t onStartup(RTC::UniqueId) override { return note("onStartup"); }
    RTC::ReturnCode_t onShutdown(RTC::UniqueId) override { return note("onShutdown"); }
    RTC::ReturnCode_t onActivated(RTC::UniqueId) override { return note("onActivated"); }
    RTC::ReturnCode_t onDeactivated(RTC::UniqueId) override { return note("onDeactivated"); }
    RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
        ++executions;
        return note("onExecute");
    }
    RTC::ReturnCode_t onAborting(RTC::UniqueId) override { return note("onAborting"); }
    RTC::ReturnCode_t onError(RTC::UniqueId) override {
        ++errors;
        return note("onError");
    }
    RTC::ReturnCode_t onReset(RTC::UniqueId) override { return note("onReset"); }
    RTC::ReturnCode_t onStateUpdate(RTC::UniqueId) override { return RTC::RTC_OK; }
    RTC::ReturnCode_t onRateChanged(RTC::UniqueId) override { return note("onRateChanged"); }

    // Publishes value v on "out", filling the data variable under the lock.
    RTC::WriteStatus publish(double v) {
        {
            RTC::ComponentLock lock(mutex());
            for (CORBA::ULong i = 0; i < outData.data.length(); ++i) outData.data[i] = v;
        }
        return out.write();
    }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(noteMutex);
        return names;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard<std::mutex> lock(noteMutex);
        return ids;
    }

    RTC::TimedDoubleSeq inData, outData;
    RTC::InPort<RTC::TimedDoubleSeq> in;
    RTC::OutPort<RTC::TimedDoubleSeq> out;
    // Which callback returns RTC_ERROR, and which throws ("" for none). Safe to
    // change while the execution context runs.
    void failIn(const std::string& name) {
        std::lock_guard<std::mutex> lock(noteMutex);
        m_failIn = name;
    }
    void throwIn(const std::string& name) {
        std::lock_guard<std::mutex> lock(noteMutex);
        m_throwIn = name;
    }
    std::atomic<int> executions{0}, errors{0};

  private:
    RTC::ReturnCode_t note(const char* name) {
        bool throws = false, fails = false;
        {
            std::lock_guard<std::mutex> lock(noteMutex);
            names.push_back(name);
            ids.push_back(std::this_thread::get_id());
            throws = m_throwIn == name;
            fails = m_failIn == name;
        }
        if (throws) throw std::runtime_error(std::string("thrown in ") + name);
        return fails ? RTC::RTC_ERROR : RTC::RTC_OK;
    }
    std::mutex noteMutex;
    std::string m_failIn, m_throwIn;
    std::vector<std::string> names;
    std::vector<std::thread::id> ids;
};

// Deletes a component the way the manager does.
struct Deleter {
    void operator()(RTC::RTObject_impl* rtc) const { RTC::Delete<RTC::RTObject_impl>(rtc); }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

}  // namespace probe
