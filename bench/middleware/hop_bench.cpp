// One in-process hop: OutPort::write() of a 12-double sample into a connected
// in-port (check, write callback, ring buffer), against a plain virtual call
// that copies the same sample. Run: build/bench/middleware_bench
#include <benchmark/benchmark.h>
#include <rtc/RTC.h>

namespace {

class Sink : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    void operator()(const RTC::TimedDoubleSeq& v) override { sum += v.data[0]; }
    double sum = 0;
};

class Component : public RTC::DataFlowComponentBase {
  public:
    Component() : RTC::DataFlowComponentBase(nullptr), in("in", inData), out("out", outData) {
        registerInPort("in", in);
        registerOutPort("out", out);
        outData.data.length(12);
        in.expectValues(12);
    }
    RTC::TimedDoubleSeq inData, outData;
    RTC::InPort<RTC::TimedDoubleSeq> in;
    RTC::OutPort<RTC::TimedDoubleSeq> out;
};

// The baseline: a virtual call that copies the sample.
struct Receiver {
    virtual ~Receiver() = default;
    virtual void take(const RTC::TimedDoubleSeq& v) = 0;
};
struct CopyingReceiver : Receiver {
    void take(const RTC::TimedDoubleSeq& v) override { copy = v; }
    RTC::TimedDoubleSeq copy;
};

void BM_PlainVirtualCopy(benchmark::State& state) {
    CopyingReceiver concrete;
    Receiver* receiver = &concrete;
    benchmark::DoNotOptimize(receiver);
    RTC::TimedDoubleSeq sample;
    sample.data.length(12);
    for (auto _ : state) {
        sample.data[0] += 1.0;
        receiver->take(sample);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainVirtualCopy);

void BM_OutPortHop(benchmark::State& state) {
    Component a, b;
    RTC::ExecutionOptions manual;
    manual.manual = true;
    a.initialize(manual);
    b.initialize(manual);
    a.activate();
    b.activate();
    Sink sink;
    b.in.setOnWrite(&sink);
    a.out.connect(b.in);
    for (auto _ : state) {
        a.outData.data[0] += 1.0;
        benchmark::DoNotOptimize(a.out.write());
    }
    benchmark::DoNotOptimize(sink.sum);
    a.finalize();
    b.finalize();
}
BENCHMARK(BM_OutPortHop);

}  // namespace

BENCHMARK_MAIN();
