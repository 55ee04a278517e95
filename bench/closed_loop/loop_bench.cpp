// One pass of the loop in one process: the simulator publishes "th", the
// forward kinematics, frame control and the solver run through the ports, and
// the solver's joint velocities are stored by the simulator. The simulator
// runs on a manual clock, so its 10 ms sleep costs nothing. Against it: the
// bare computations of one pass (arm model, calc_vel, one solve).
// Reports the median and p99 of single passes as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ComFrmCtrlSVC_impl.h"
#include "brisko.h"
#include "dls.h"
#include "fk.h"
#include "halmir.h"
#include "kelda.h"
#include "loop_wiring.h"
#include "solver.h"

namespace {

void reportPercentiles(benchmark::State& state, std::vector<double>& ns) {
    if (ns.empty()) return;
    std::sort(ns.begin(), ns.end());
    state.counters["p50_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
}

void BM_LoopPass(benchmark::State& state) {
    RTC::ManualClock clock;
    halmir sim(nullptr);
    kelda fk(nullptr);
    brisko ctrl(nullptr);
    solver dls(nullptr);
    sim.setClock(clock);
    RTC::ExecutionOptions manual;
    manual.manual = true;
    for (RTC::RTObject_impl* c : std::vector<RTC::RTObject_impl*>{&sim, &fk, &ctrl, &dls})
        c->initialize(manual);
    std::string error;
    if (!wireLoop({&sim, &fk, nullptr, &ctrl, &dls, nullptr}, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (RTC::RTObject_impl* c : std::vector<RTC::RTObject_impl*>{&sim, &fk, &ctrl, &dls})
        c->activate();
    // A reference far away keeps the loop moving (at the planner's speed limit).
    RTC::TimedDoubleSeq ref;
    ref.data.length(12);
    const double frame[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 300, 200, 900};
    for (int i = 0; i < 12; ++i) ref.data[i] = frame[i];
    for (int i = 0; i < 3; ++i) sim.tick();
    RTC::putSample(*ctrl.findInPort("ref_frm"), ref);

    std::vector<double> ns;
    ns.reserve(1 << 20);
    int n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        sim.tick();
        const auto t1 = std::chrono::steady_clock::now();
        if (ns.size() < ns.capacity())
            ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        // Start again from the straight-up pose now and then, so the arm never runs away.
        if (++n % 500 == 0) {
            state.PauseTiming();
            for (RTC::RTObject_impl* c : std::vector<RTC::RTObject_impl*>{&sim, &fk, &ctrl, &dls})
                c->deactivate();
            for (RTC::RTObject_impl* c : std::vector<RTC::RTObject_impl*>{&sim, &fk, &ctrl, &dls})
                c->activate();
            RTC::putSample(*ctrl.findInPort("ref_frm"), ref);
            state.ResumeTiming();
        }
    }
    reportPercentiles(state, ns);
    for (RTC::RTObject_impl* c : std::vector<RTC::RTObject_impl*>{&sim, &fk, &ctrl, &dls})
        c->finalize();
}
BENCHMARK(BM_LoopPass);

// The same arithmetic with no runtime around it.
void BM_BareComputations(benchmark::State& state) {
    FK model;
    RTC::ComponentMutex lock;
    ComFrmCtrlSVC_impl planner(lock);
    Dls dls;
    const double th[7] = {0.1, 0.6, -0.2, 1.3, 0.2, 0.8, 0.1};
    FRAME ref{}, cur{};
    Dls::Jacobian J;
    Dls::TaskVector v;
    Dls::JointVector q, qdot;
    for (int k = 0; k < 7; ++k) q[k] = th[k];
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        model.calc_fk(th);
        model.link_frame(7, &cur);
        double jac[6][7];
        model.jacob(jac);
        ref = cur;
        ref.pos[0] += 100.0;
        double lin[3], ang[3];
        planner.calc_vel(ref, cur, lin, ang);
        for (int r = 0; r < 6; ++r)
            for (int j = 0; j < 7; ++j) J(r, j) = jac[r][j];
        v << lin[0], lin[1], lin[2], ang[0], ang[1], ang[2];
        dls.solve(J, v, &q, qdot);
        benchmark::DoNotOptimize(qdot);
        const auto t1 = std::chrono::steady_clock::now();
        if (ns.size() < ns.capacity())
            ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    }
    reportPercentiles(state, ns);
}
BENCHMARK(BM_BareComputations);

}  // namespace

BENCHMARK_MAIN();
