// The arm model's work for one joint-angle sample (calc_fk, link_frame(7),
// jacob) against KDL's position solver plus Jacobian solver on the same chain,
// over the same random configurations, in the same run. Target: the arm model
// at least 5x faster.
//
// Timings on a shared machine are noisy; instruction counts are not. Besides
// the benchmarks, the program runs a fixed number of samples of one side only:
//
//   fk_bench --samples fk  100000     (or: kdl)
//
// and under callgrind, counting only the sample loop:
//
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null
//            --toggle-collect=run_fk_samples --toggle-collect=run_kdl_samples
//            bench/fk_bench --samples fk 100000      (one command line)
//
// instructions per sample = the "Collected" Ir total / 100000.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/jacobian.hpp>
#include <kdl/jntarray.hpp>
#include <random>
#include <vector>

#include "fk.h"
#include "kdl_arm.h"

namespace {

constexpr int kConfigs = 1024;

// Joint angles, seven per configuration, fixed seed.
const std::vector<double>& configs() {
    static const std::vector<double> th = [] {
        std::mt19937 gen(2024);
        std::uniform_real_distribution<double> angle(-3.14, 3.14);
        std::vector<double> v(7 * kConfigs);
        for (double& a : v) a = angle(gen);
        return v;
    }();
    return th;
}

struct FkSide {
    FK fk;
    FRAME frame;
    double J[6][7];
    FkSide() {
        const FRAME tool = turned_tool();
        fk.set_tool(&tool);
    }
    void sample(const double* th) {
        fk.calc_fk(th);
        fk.link_frame(7, &frame);
        fk.jacob(J);
    }
};

struct KdlSide {
    KDL::Chain chain = make_kdl_arm(turned_tool());
    KDL::ChainFkSolverPos_recursive pos_solver{chain};
    KDL::ChainJntToJacSolver jac_solver{chain};
    KDL::JntArray q{7};
    KDL::Frame frame;
    KDL::Jacobian J{7};
    void sample(const double* th) {
        for (int j = 0; j < 7; ++j) q(j) = th[j];
        pos_solver.JntToCart(q, frame);
        jac_solver.JntToJac(q, J);
    }
};

void BM_FkSample(benchmark::State& state) {
    const std::vector<double>& th = configs();
    FkSide side;
    int i = 0;
    for (auto _ : state) {
        side.sample(&th[7 * i]);
        benchmark::DoNotOptimize(side.frame);
        benchmark::DoNotOptimize(side.J);
        i = (i + 1) % kConfigs;
    }
}
BENCHMARK(BM_FkSample);

void BM_KdlSample(benchmark::State& state) {
    const std::vector<double>& th = configs();
    KdlSide side;
    int i = 0;
    for (auto _ : state) {
        side.sample(&th[7 * i]);
        benchmark::DoNotOptimize(side.frame);
        benchmark::DoNotOptimize(side.J.data);
        i = (i + 1) % kConfigs;
    }
}
BENCHMARK(BM_KdlSample);

}  // namespace

// The sample loops that callgrind counts (--toggle-collect), kept out of line
// under plain names.
extern "C" __attribute__((noinline)) double run_fk_samples(FkSide* side, long n) {
    const double* th = configs().data();
    double sum = 0.0;
    for (long s = 0; s < n; ++s) {
        side->sample(&th[7 * (s % kConfigs)]);
        sum += side->frame.pos[0] + side->J[0][0];
    }
    return sum;
}

extern "C" __attribute__((noinline)) double run_kdl_samples(KdlSide* side, long n) {
    const double* th = configs().data();
    double sum = 0.0;
    for (long s = 0; s < n; ++s) {
        side->sample(&th[7 * (s % kConfigs)]);
        sum += side->frame.p(0) + side->J(0, 0);
    }
    return sum;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--samples") == 0) {
        const long n = std::atol(argv[3]);
        configs();  // everything is built outside the counted loops
        double sum;
        if (std::strcmp(argv[2], "fk") == 0) {
            FkSide side;
            sum = run_fk_samples(&side, n);
        } else if (std::strcmp(argv[2], "kdl") == 0) {
            KdlSide side;
            sum = run_kdl_samples(&side, n);
        } else {
            std::fprintf(stderr, "usage: %s --samples fk|kdl N\n", argv[0]);
            return 2;
        }
        std::printf("%ld samples, checksum %.6f\n", n, sum);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
