// Cost of one current frame through the frame-control component: from the
// sample written to "cur_frm" (port check, callback, planner) to "vel"
// delivered to a connected in-port, in one process, manual mode.
#include <benchmark/benchmark.h>

#include "brisko.h"
#include "frame_payload.h"

namespace {

class Sink : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    void operator()(const RTC::TimedDoubleSeq& v) override { sum += v.data[0]; }
    double sum = 0;
};

RTC::TimedDoubleSeq frame(double rot_z, double x, double y, double z) {
    FRAME f;
    mc(rot_z, f.mat);
    f.pos[0] = x;
    f.pos[1] = y;
    f.pos[2] = z;
    RTC::TimedDoubleSeq s;
    s.data.length(FRAME_PAYLOAD_VALUES);
    frame_to_values(f, s.data);
    return s;
}

// Moving toward a reference that is off in position and orientation: every
// frame publishes "vel", the reach state stays 0 and is not republished.
void BM_ExecCurToVel(benchmark::State& state) {
    brisko c(nullptr);
    RTC::ExecutionOptions manual;
    manual.manual = true;
    c.initialize(manual);
    RTC::TimedDoubleSeq velData;
    RTC::InPort<RTC::TimedDoubleSeq> vel("vel", velData);
    Sink sink;
    vel.setOnWrite(&sink);
    c.findOutPort("vel")->connect(vel);
    auto* ref = static_cast<RTC::InPort<RTC::TimedDoubleSeq>*>(c.findInPort("ref_frm"));
    auto* cur = static_cast<RTC::InPort<RTC::TimedDoubleSeq>*>(c.findInPort("cur_frm"));
    c.activate();
    ref->put(frame(0.7, 400, 50, 1100));
    const RTC::TimedDoubleSeq sample = frame(0.2, 300, 0, 1200);
    for (auto _ : state) cur->put(sample);
    benchmark::DoNotOptimize(sink.sum);
    c.finalize();
}
BENCHMARK(BM_ExecCurToVel);

}  // namespace
