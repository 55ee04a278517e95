// Any arguments to the components' service operations, called on the
// servants directly: a refused call (BAD_PARAM) changes nothing (the
// component then publishes exactly what one never called publishes), and
// after an accepted one the component computes only finite values for the
// ordinary samples of its case (no out-port has to refuse one). The first
// byte picks the operation, the rest are its arguments.
#include <functional>

#include "brisko.h"
#include "component_cases.h"
#include "component_checks.h"
#include "kelda.h"
#include "solver.h"
#include "umbrin.h"

namespace {

using components::Case;
using components::Rig;

Frame frameFrom(fuzz::Input& in) {
    Frame f;
    for (auto& row : f.mat)
        for (double& v : row) v = in.value();
    for (double& v : f.pos) v = in.value();
    return f;
}

struct Operation {
    const char* caseName;  // the case of the component table it runs on
    std::function<void(RTC::RTObject_impl&, fuzz::Input&)> call;
};

template <class C>
C& as(RTC::RTObject_impl& component) {
    return static_cast<C&>(component);
}

const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = {
        {"kelda_th", [](RTC::RTObject_impl& c,
                        fuzz::Input& in) { as<kelda>(c).service().set_tool(frameFrom(in)); }},
        {"umbrin_in", [](RTC::RTObject_impl& c,
                         fuzz::Input& in) { as<umbrin>(c).service().set_trans(frameFrom(in)); }},
        {"brisko_ref_frm",
         [](RTC::RTObject_impl& c, fuzz::Input& in) {
             const double gain = in.value(), maxVel = in.value(), rotWeight = in.value();
             as<brisko>(c).service().set_param(gain, maxVel, rotWeight);
         }},
        {"solver_vel",
         [](RTC::RTObject_impl& c, fuzz::Input& in) {
             const double floor = in.value(), region = in.value(), maxVel = in.value(),
                          scale = in.value();
             as<solver>(c).service().set_param(floor, region, maxVel, scale);
         }},
        {"solver_th",
         [](RTC::RTObject_impl& c, fuzz::Input& in) {
             Joints rest;
             for (double& v : rest) v = in.value();
             as<solver>(c).service().set_rest(rest, in.value());
         }},
        {"solver_jacob",
         [](RTC::RTObject_impl& c, fuzz::Input& in) {
             as<solver>(c).service().set_task_frame(frameFrom(in));
         }},
    };
    return all;
}

const Case& findCase(const std::string& name) {
    static const std::vector<Case> cases = components::allCases();
    for (const Case& c : cases)
        if (c.name == name) return c;
    fuzz::require(false, "no case " + name);
    std::abort();
}

// The case's samples, twice over: the second round meets what the first left.
void runOrdinarySamples(Rig& rig, const Case& c) {
    fuzz::activate(rig, c);
    rig.feed({c.inPort, c.sample});
    rig.feed(c.after);
    rig.feed(c.run());
}

std::uint64_t nonFiniteWrites(Rig& rig) {
    std::uint64_t n = 0;
    for (const RTC::OutPortBase* out : rig.component().outPorts()) n += out->nonFiniteWrites();
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const Operation& op = operations()[in.byte() % operations().size()];
    const Case& c = findCase(op.caseName);

    Rig rig(c);
    bool refused = false;
    try {
        op.call(rig.component(), in);
    } catch (const CORBA::BAD_PARAM&) {
        refused = true;
    }
    runOrdinarySamples(rig, c);
    fuzz::requireFinitePublished(rig, 0, c.name);
    if (refused) {
        Rig untouched(c);
        runOrdinarySamples(untouched, c);
        fuzz::require(untouched.published() == rig.published(),
                      c.name + ": a refused call changed what is published");
    } else {
        fuzz::require(nonFiniteWrites(rig) == 0,
                      c.name + ": after an accepted call an out-port refused a non-finite result");
    }
    return 0;
}
