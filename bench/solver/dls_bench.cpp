// One damped-least-squares solve (6x7) per iteration, over Jacobians of the
// arm at random poses (fixed seed), computed before timing: the task-frame
// rotation, the singularity measure, the LDLT solve and the speed limit, with
// and without the pull toward the rest posture.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <random>
#include <vector>

#include "dls.h"
#include "fk.h"

namespace {

constexpr int kPoses = 256;

struct Pose {
    Dls::Jacobian J;
    Dls::JointVector th;
    Dls::TaskVector v;
};

const std::vector<Pose>& poses() {
    static const std::vector<Pose> all = [] {
        std::mt19937 gen(2024);
        std::uniform_real_distribution<double> angle(-2.5, 2.5), lin(-200, 200), ang(-0.5, 0.5);
        std::vector<Pose> out(kPoses);
        FK fk;
        for (Pose& p : out) {
            for (int j = 0; j < 7; ++j) p.th[j] = angle(gen);
            fk.calc_fk(p.th.data());
            double J[6][7];
            fk.jacob(J);
            for (int r = 0; r < 6; ++r)
                for (int j = 0; j < 7; ++j) p.J(r, j) = J[r][j];
            for (int i = 0; i < 3; ++i) {
                p.v[i] = lin(gen);
                p.v[3 + i] = ang(gen);
            }
        }
        return out;
    }();
    return all;
}

Dls configured(bool pull) {
    Dls dls;
    dls.set_task_rotation(
        Eigen::AngleAxisd(0.6, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix());
    Dls::JointVector rest;
    rest << 0, 0.5, 0, 1.0, 0, 0.5, 0;
    dls.set_rest(rest, pull ? 0.5 : 0.0);
    return dls;
}

void BM_DlsSolve(benchmark::State& state) {
    const bool pull = state.range(0) != 0;
    const std::vector<Pose>& all = poses();
    const Dls dls = configured(pull);
    Dls::JointVector qdot;
    int i = 0;
    for (auto _ : state) {
        const Pose& p = all[i];
        dls.solve(p.J, p.v, &p.th, qdot);
        benchmark::DoNotOptimize(qdot.data());
        benchmark::ClobberMemory();
        i = (i + 1) % kPoses;
    }
}
BENCHMARK(BM_DlsSolve)->ArgName("rest_pull")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
