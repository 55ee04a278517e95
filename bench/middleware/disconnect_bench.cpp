// Removing a connection while 8 threads write continuously on its port: the
// time disconnect() takes (it waits only for the writes that began before
// it). Reported as the median of repeated runs.
#include <benchmark/benchmark.h>
#include <rtc/RTC.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Fills its 12 output values once, in the constructor; the writer threads then write the port
// without changing them.
class Node : public RTC::DataFlowComponentBase {
  public:
    Node() : RTC::DataFlowComponentBase(nullptr), in("in", inData), out("out", outData) {
        registerInPort("in", in);
        registerOutPort("out", out);
        outData.data.length(12);
        for (CORBA::ULong i = 0; i < 12; ++i) outData.data[i] = 0.25 * (i + 1);
        RTC::ExecutionOptions manual;
        manual.manual = true;
        initialize(manual);
        activate();
    }
    ~Node() { finalize(); }
    RTC::TimedDoubleSeq inData, outData;
    RTC::InPort<RTC::TimedDoubleSeq> in;
    RTC::OutPort<RTC::TimedDoubleSeq> out;
};

void BM_DisconnectUnder8Writers(benchmark::State& state) {
    Node a, b;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) a.out.write();
        });
    // The writers run on through all iterations, so each one connects afresh to have a connection
    // to remove.
    for (auto _ : state) {
        a.out.connect(b.in);
        // Waits for the count to move, say from 40 to 41, so that the timed disconnect() meets a
        // connection already carrying samples.
        const auto flowing = b.in.accepted();
        while (b.in.accepted() == flowing) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        a.out.disconnect(b.in);
        // Reports the time of disconnect() alone; connecting and waiting stay out of the result.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    stop = true;
    // The threads use `a` and `stop` by reference, so they must end before these locals are
    // destroyed.
    for (auto& t : writers) t.join();
}
BENCHMARK(BM_DisconnectUnder8Writers)
    ->UseManualTime()
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
