#include "component_cases.h"

#include <cmath>

#include "../solver/arm.h"
#include "brisko.h"
#include "frame_payload.h"
#include "halmir.h"
#include "kelda.h"
#include "solver.h"
#include "sorvat.h"
#include "umbrin.h"

namespace components {

namespace {

template <class T>
Component make() {
    return Component(RTC::Create<T>(nullptr));
}

// A frame payload: rotation about z by rot_z, row by row, then the position.
RTC::TimedDoubleSeq frame(double x, double y, double z, double rot_z = 0.0) {
    const double c = std::cos(rot_z), s = std::sin(rot_z);
    return probe::sample({c, -s, 0, s, c, 0, 0, 0, 1, x, y, z});
}

Frame idlFrame(const RTC::TimedDoubleSeq& payload) {
    FRAME f;
    values_to_frame(payload.data, f);
    return frame_to_idl(f);
}

RTC::TimedDoubleSeq toSample(const double* values, CORBA::ULong n) {
    RTC::TimedDoubleSeq s;
    s.tm = RTC::Time{};  // unstamped
    s.data.length(n);
    for (CORBA::ULong i = 0; i < n; ++i) s.data[i] = values[i];
    return s;
}

// A transform that moves every value, so a frame passed through unchanged
// would show.
Component makeUmbrin() {
    Component c = make<umbrin>();
    static_cast<umbrin&>(*c).service().set_trans(idlFrame(frame(10, -20, 30, 0.4)));
    return c;
}

// The solver with a rotated task frame and the pull toward a rest posture,
// so that every stored sample (the angles too) changes what it publishes.
Component makeSolver() {
    Component c = make<solver>();
    auto& service = static_cast<solver&>(*c).service();
    service.set_task_frame(idlFrame(frame(0, 0, 0, 0.7)));
    const Joints rest = {0, 0.5, 0, 1.0, 0, 0.5, 0};
    service.set_rest(rest, 0.5);
    return c;
}

}  // namespace

std::vector<Feed> Case::run() const {
    std::vector<Feed> all = before;
    all.push_back({inPort, sample});
    all.insert(all.end(), after.begin(), after.end());
    return all;
}

std::vector<Case> gatedCases() {
    const RTC::TimedDoubleSeq angles = probe::sample({0.3, -0.5, 0.2, 1.1, -0.4, 0.7, 0.1});

    // The frame controller: the first current frame after activation holds,
    // a reference announces "not reached", a current frame far from it moves
    // the tool and one at it reports "reached".
    const RTC::TimedDoubleSeq start = frame(100, 0, 1000), goal = frame(400, 0, 1000, 0.3);

    const Dls::JointVector q = solver_test::joints(solver_test::REGULAR);
    const Dls::Jacobian J = solver_test::jacobian_at(q);
    const RTC::TimedDoubleSeq jacob = toSample(J.data(), Dls::TASK * Dls::JOINTS);
    const RTC::TimedDoubleSeq th = toSample(q.data(), Dls::JOINTS);
    const RTC::TimedDoubleSeq task = probe::sample({500, -300, 200, 0.4, 0.2, -0.3});

    return {
        {"kelda_th", make<kelda>, "th", angles, {}, {}, {"frame", "jacob"}},
        {"brisko_ref_frm",
         make<brisko>,
         "ref_frm",
         goal,
         {{"cur_frm", start}},
         {{"cur_frm", start}, {"cur_frm", goal}},
         {"vel", "state"}},
        {"brisko_cur_frm",
         make<brisko>,
         "cur_frm",
         start,
         {},
         {{"ref_frm", goal}, {"cur_frm", start}, {"cur_frm", goal}},
         {"vel", "state"}},
        {"umbrin_in", makeUmbrin, "in", frame(1, 2, 3, -1.2), {}, {}, {"out"}},
        {"sorvat_vel",
         make<sorvat>,
         "vel",
         probe::sample({0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7}),
         {},
         {},
         {"y_jacob"}},
        {"solver_vel", makeSolver, "vel", task, {{"jacob", jacob}, {"th", th}}, {}, {"joint_vel"}},
        {"solver_jacob",
         makeSolver,
         "jacob",
         jacob,
         {},
         {{"th", th}, {"vel", task}},
         {"joint_vel"}},
        {"solver_th", makeSolver, "th", th, {{"jacob", jacob}}, {{"vel", task}}, {"joint_vel"}},
    };
}

Case simulatorCase() {
    static RTC::ManualClock clock;  // each execution's sleep moves it on
    auto makeHalmir = [] {
        Component c = make<halmir>();
        static_cast<halmir&>(*c).setClock(clock);
        return c;
    };
    Case c{"halmir_vel", makeHalmir, "vel", probe::filled(7, 0.1), {}, {}, {"th"}};
    c.ticks = true;
    return c;
}

std::vector<Case> allCases() {
    std::vector<Case> cases = gatedCases();
    cases.push_back(simulatorCase());
    return cases;
}

}  // namespace components
