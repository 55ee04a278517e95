// Cost of one velocity computation, the work done for every current frame.
#include <benchmark/benchmark.h>

#include "ComFrmCtrlSVC_impl.h"

namespace {

FRAME frame_at(double rot_z, double x, double y, double z) {
    FRAME f;
    mc(rot_z, f.mat);
    f.pos[0] = x;
    f.pos[1] = y;
    f.pos[2] = z;
    return f;
}

// Moving: offset and rotation, the full path through rot_axis.
void BM_CalcVelMoving(benchmark::State& state) {
    RTC::ComponentMutex lock;
    ComFrmCtrlSVC_impl planner(lock);
    const FRAME ref = frame_at(0.7, 400, 50, 1100);
    const FRAME cur = frame_at(0.2, 300, 0, 1200);
    double lin[3];
    double ang[3];
    for (auto _ : state) {
        planner.calc_vel(ref, cur, lin, ang);
        benchmark::DoNotOptimize(lin);
        benchmark::DoNotOptimize(ang);
    }
}
BENCHMARK(BM_CalcVelMoving);

// Holding at the reference: no rotation, the short branch of rot_axis.
void BM_CalcVelAtReference(benchmark::State& state) {
    RTC::ComponentMutex lock;
    ComFrmCtrlSVC_impl planner(lock);
    const FRAME ref = frame_at(0.0, 300, 0, 1200);
    double lin[3];
    double ang[3];
    for (auto _ : state) {
        planner.calc_vel(ref, ref, lin, ang);
        benchmark::DoNotOptimize(lin);
        benchmark::DoNotOptimize(ang);
    }
}
BENCHMARK(BM_CalcVelAtReference);

}  // namespace

BENCHMARK_MAIN();
