// A test module: a component that receives samples and tells another process
// what it saw. In-ports "in" (3 doubles or more) and "count" (a long); the
// service "stats" (SinkStats) reports on "in". Two types: "sinkprobe" takes
// samples at once; "slowsink" spends 2 ms in each write callback of "in", a
// consumer slower than its writer, for flooding a connection.
#include <rtc/RTC.h>

#include <chrono>
#include <mutex>
#include <sink.hh>
#include <thread>

namespace {
// Each type has its own limit of 4 instances.
const char* sinkprobe_spec[] = {"implementation_id", "sinkprobe", "type_name", "sinkprobe",
                                "max_instance",      "4",         ""};
const char* slowsink_spec[] = {"implementation_id", "slowsink", "type_name", "slowsink",
                               "max_instance",      "4",        ""};

// Shared by the Recorder, which writes it, and Stats, which reads it for remote callers; the mutex
// guards all three values. last means nothing until received is above 0, and inOrder never returns
// to true.
struct Seen {
    std::mutex mutex;
    unsigned long long received = 0;
    bool inOrder = true;
    double last = 0;
};

class Recorder : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    Recorder(Seen& seen, std::chrono::microseconds delay) : m_seen(seen), m_delay(delay) {}
    // Reads data[0] without checking the length; the component's expectValues call asks the port
    // for at least 3 values.
    void operator()(const RTC::TimedDoubleSeq& sample) override {
        // Sleeps before taking the lock, so a slow consumer does not hold up the calls that read
        // the statistics.
        if (m_delay.count() > 0) std::this_thread::sleep_for(m_delay);
        std::lock_guard<std::mutex> lock(m_seen.mutex);
        const double value = sample.data[0];
        // Order means strictly rising first values: 1, 5 passes despite the gap, while 1, 2, 2
        // clears the flag at the repeated 2. The first sample has nothing to be compared with.
        if (m_seen.received > 0 && value <= m_seen.last) m_seen.inOrder = false;
        m_seen.last = value;
        ++m_seen.received;
    }

  private:
    Seen& m_seen;
    const std::chrono::microseconds m_delay;
};

class Stats : public virtual POA_SinkStats, public virtual PortableServer::RefCountServantBase {
  public:
    Stats(Seen& seen, RTC::InPortBase& port) : m_seen(seen), m_port(port) {}
    CORBA::ULongLong received() override {
        std::lock_guard<std::mutex> lock(m_seen.mutex);
        return m_seen.received;
    }
    CORBA::Boolean in_order() override {
        std::lock_guard<std::mutex> lock(m_seen.mutex);
        return m_seen.inOrder;
    }
    CORBA::Double last() override {
        std::lock_guard<std::mutex> lock(m_seen.mutex);
        return m_seen.last;
    }
    // The drop counts are kept by the port, not in Seen, so its mutex is not taken.
    CORBA::ULongLong stale() override { return m_port.staleDropped(); }
    CORBA::ULongLong late() override { return m_port.lateDropped(); }
    // Samples handed to this operation are ignored and do not show in received().
    void take(const RTC::TimedDoubleSeq&) override {}

  private:
    Seen& m_seen;
    RTC::InPortBase& m_port;
};

class sinkprobe : public RTC::DataFlowComponentBase {
  public:
    // The recorder and the servant hold references to m_seen and m_in, so those two must stay
    // declared before them.
    explicit sinkprobe(RTC::Manager* m,
                       std::chrono::microseconds delay = std::chrono::microseconds(0))
        : RTC::DataFlowComponentBase(m),
          m_in("in", m_inData),
          m_count("count", m_countData),
          m_recorder(m_seen, delay),
          m_statsPort("Stats"),
          m_stats(m_seen, m_in) {
        // At least 3 values; benchmarks send longer samples.
        m_in.expectValues(3, RTC::InPortBase::DEFAULT_MOST_VALUES);
        // The port gets a pointer to a member of this object, which the destructor has to take
        // back.
        m_in.setOnWrite(&m_recorder);
        registerInPort("in", m_in);
        registerInPort("count", m_count);
        m_statsPort.registerProvider("stats", "SinkStats", m_stats);
        registerPort(m_statsPort);
    }
    ~sinkprobe() override {
        // Sources go first, then the callback. Members are destroyed in reverse order, so
        // m_recorder and m_seen are gone before m_in, which must not call them any more.
        m_in.disconnectSources();
        m_in.setOnWrite(nullptr);
    }

  private:
    RTC::TimedDoubleSeq m_inData;
    RTC::TimedLong m_countData;
    RTC::InPort<RTC::TimedDoubleSeq> m_in;
    RTC::InPort<RTC::TimedLong> m_count;
    Seen m_seen;
    Recorder m_recorder;
    RTC::CorbaPort m_statsPort;
    Stats m_stats;
};

// Differs from its base in the delay alone: at 2 ms a sample, callbacks run one after another
// handle at most 500 samples a second.
class slowsink : public sinkprobe {
  public:
    explicit slowsink(RTC::Manager* m) : sinkprobe(m, std::chrono::milliseconds(2)) {}
};
}  // namespace

// One init function registers both types, so loading the module once makes either available.
RTC_MODULE_EXPORT void sinkprobeInit(RTC::Manager* manager) {
    manager->registerFactory(RTC::Properties(sinkprobe_spec, 2147483647), RTC::Create<sinkprobe>,
                             RTC::Delete<sinkprobe>);
    manager->registerFactory(RTC::Properties(slowsink_spec, 2147483647), RTC::Create<slowsink>,
                             RTC::Delete<slowsink>);
}
