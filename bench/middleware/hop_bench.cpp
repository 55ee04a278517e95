// One in-process hop: OutPort::write() of a 12-double sample into a connected
// in-port (check, write callback, ring buffer), against a plain virtual call
// that copies the same sample. The writes are made from the component's
// onExecute, where components publish (their stamp is the time of that
// execution); a write from a thread outside any callback also reads the clock
// for its stamp, measured separately, and so is a sample of subnormal values
// (which some CPUs handle slowly in floating-point arithmetic; the runtime's
// checks use none). Run: build/bench/middleware_bench
#include <benchmark/benchmark.h>
#include <rtc/RTC.h>

#include <memory>

namespace {

// Twelve defined values: `scale` times 1..12.
void fill(RTC::TimedDoubleSeq& sample, double scale) {
    sample.data.length(12);
    for (CORBA::ULong i = 0; i < 12; ++i) sample.data[i] = scale * (i + 1);
}

class Sink : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    void operator()(const RTC::TimedDoubleSeq& v) override { sum += v.data[0]; }
    double sum = 0;
};

class Component : public RTC::DataFlowComponentBase {
  public:
    // Runs the benchmark's loop, when given one, as its execution.
    RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
        if (loop) {
            for (auto _ : *loop) {
                outData.data[0] += 1.0;
                benchmark::DoNotOptimize(out.write());
            }
        }
        return RTC::RTC_OK;
    }
    benchmark::State* loop = nullptr;
    Component() : RTC::DataFlowComponentBase(nullptr), in("in", inData), out("out", outData) {
        registerInPort("in", in);
        registerOutPort("out", out);
        fill(outData, 0.25);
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
    fill(sample, 0.25);
    for (auto _ : state) {
        sample.data[0] += 1.0;
        receiver->take(sample);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainVirtualCopy);

// Two active components in manual mode, a's out-port connected to b's in-port,
// on the heap as a host creates them. (Program runs differ by up to half:
// on the shared development machine one vCPU shares its core with a busy
// neighbour, which costs code that issues many instructions a cycle, as the
// hop does, about half as much time again, and the one-copy baseline almost
// nothing; a run stays on the vCPU it starts on. Pin the program with
// taskset, or compare medians over several runs.)
struct Hop {
    Hop() {
        RTC::ExecutionOptions manual;
        manual.manual = true;
        a.initialize(manual);
        b.initialize(manual);
        a.activate();
        b.activate();
        b.in.setOnWrite(&sink);
        a.out.connect(b.in);
    }
    ~Hop() {
        benchmark::DoNotOptimize(sink.sum);
        a.finalize();
        b.finalize();
    }
    Component a, b;
    Sink sink;
};

void BM_OutPortHop(benchmark::State& state) {
    auto hop = std::make_unique<Hop>();
    hop->a.loop = &state;
    hop->a.tick();
}
BENCHMARK(BM_OutPortHop);

// The same hop with subnormal values (1e-310 and up): costs what the hop does.
void BM_OutPortHopSubnormal(benchmark::State& state) {
    auto hop = std::make_unique<Hop>();
    fill(hop->a.outData, 1e-310);
    hop->a.loop = &state;
    hop->a.tick();
}
BENCHMARK(BM_OutPortHopSubnormal);

// The same hop written from a thread outside any callback.
void BM_OutPortHopFromPlainThread(benchmark::State& state) {
    auto hop = std::make_unique<Hop>();
    for (auto _ : state) {
        hop->a.outData.data[0] += 1.0;
        benchmark::DoNotOptimize(hop->a.out.write());
    }
}
BENCHMARK(BM_OutPortHopFromPlainThread);

}  // namespace

BENCHMARK_MAIN();
