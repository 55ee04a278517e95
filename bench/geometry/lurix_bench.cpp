// Per-call cost of the geometry operations on the arm model's hot path and of
// the axis-angle conversions.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "lurix.h"

namespace {

constexpr int kInputs = 256;  // cycled, so no call sees constant data

struct Inputs {
    std::vector<FRAME> frames;
    std::vector<double> angles;
    std::vector<std::array<double, 3>> axes;
    std::vector<FRAME> half_turns;  // at or within 1e-3 rad of a half turn
    Inputs() : frames(kInputs), angles(kInputs), axes(kInputs), half_turns(kInputs) {
        std::mt19937 gen(12345);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int i = 0; i < kInputs; ++i) {
            axes[i] = {u(gen), u(gen), u(gen)};
            angles[i] = 3.0 * u(gen);
            make_rot(angles[i], axes[i].data(), frames[i].mat);
            for (double& p : frames[i].pos) p = 500.0 * u(gen);
            // Every other one at the half turn, the rest up to 1e-3 rad short of it.
            const double short_of_half = (i % 2 == 0) ? 0.0 : 1e-3 * i / kInputs;
            make_rot(M_PI - short_of_half, axes[i].data(), half_turns[i].mat);
        }
    }
};

const Inputs& inputs() {
    static const Inputs in;
    return in;
}

void BM_f_mul(benchmark::State& state) {
    const Inputs& in = inputs();
    FRAME out;
    int i = 0;
    for (auto _ : state) {
        f_mul(in.frames[i], in.frames[(i + 1) % kInputs], out);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_f_mul);

void time_rot_axis(benchmark::State& state, const std::vector<FRAME>& frames) {
    double axis[3];
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rot_axis(frames[i].mat, axis));
        benchmark::DoNotOptimize(axis);
        i = (i + 1) % kInputs;
    }
}

void BM_rot_axis(benchmark::State& state) { time_rot_axis(state, inputs().frames); }
BENCHMARK(BM_rot_axis);

void BM_rot_axis_half_turn(benchmark::State& state) { time_rot_axis(state, inputs().half_turns); }
BENCHMARK(BM_rot_axis_half_turn);

void BM_make_rot(benchmark::State& state) {
    const Inputs& in = inputs();
    double m[3][3];
    int i = 0;
    for (auto _ : state) {
        make_rot(in.angles[i], in.axes[i].data(), m);
        benchmark::DoNotOptimize(m);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_make_rot);

}  // namespace

BENCHMARK_MAIN();
