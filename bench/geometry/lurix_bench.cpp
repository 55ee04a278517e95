// Per-call cost of the geometry operations on the arm model's hot path and of
// the axis-angle conversions.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "lurix.h"

namespace {

constexpr int kInputs = 256;  // cycled, so no call sees constant data

struct Inputs {
    std::vector<FRAME> frames;
    std::vector<double> angles;
    std::vector<std::array<double, 3>> axes;
    Inputs() : frames(kInputs), angles(kInputs), axes(kInputs) {
        std::mt19937 gen(12345);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int i = 0; i < kInputs; ++i) {
            axes[i] = {u(gen), u(gen), u(gen)};
            angles[i] = 3.0 * u(gen);
            make_rot(angles[i], axes[i].data(), frames[i].mat);
            for (double& p : frames[i].pos) p = 500.0 * u(gen);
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

void BM_rot_axis(benchmark::State& state) {
    const Inputs& in = inputs();
    double axis[3];
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rot_axis(in.frames[i].mat, axis));
        benchmark::DoNotOptimize(axis);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_rot_axis);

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
