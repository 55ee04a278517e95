#include "settings_readback.h"

#include <com_brisko.hh>
#include <com_ct.hh>
#include <com_fk.hh>
#include <com_solver.hh>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace compctl {

namespace {

// The shortest of %.15g, %.16g, %.17g that reads back as the same double:
// 0.1 stays "0.1" and every value survives the trip through text.
std::string exactNumber(double v) {
    char text[32];
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

void printCommand(std::ostream& out, const char* verb, const std::string& instance,
                  const std::vector<double>& values) {
    out << verb << " " << instance;
    for (const double v : values) out << " " << exactNumber(v);
    out << "\n";
}

std::vector<double> frameValues(const Frame& f) {
    std::vector<double> values;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) values.push_back(f.mat[r][k]);
    for (int r = 0; r < 3; ++r) values.push_back(f.pos[r]);
    return values;
}

// The typed reference of the service `name` of `component`.
template <class Service>
typename Service::_var_type serviceOf(Session& session, const Address& component,
                                      const std::string& name, const std::string& what) {
    CORBA::Object_var object = session.service(component, name);
    typename Service::_var_type typed =
        session.call(what, [&] { return Service::_narrow(object); });
    if (CORBA::is_nil(typed)) throw Failure(what + " is not a " + Service::_PD_repoId + " service");
    session.bound(typed);
    return typed;
}

// Prints the settings of one service of a type this tool knows; false for
// any other type (a service without settings, or one compctl cannot read).
bool printService(Session& session, const Address& component, const std::string& name,
                  const std::string& type, std::ostream& out) {
    const std::string what = component.instance + "." + name + " at " + component.host;
    const std::string& inst = component.instance;
    if (type == "ComFk") {
        ComFk_var fk = serviceOf<ComFk>(session, component, name, what);
        const Frame tool = session.callRepeatable(what, [&] { return fk->get_tool(); });
        printCommand(out, "set-tool", inst, frameValues(tool));
    } else if (type == "ComCt") {
        ComCt_var ct = serviceOf<ComCt>(session, component, name, what);
        const Frame trans = session.callRepeatable(what, [&] { return ct->get_trans(); });
        printCommand(out, "set-trans", inst, frameValues(trans));
    } else if (type == "ComFrmCtrl") {
        ComFrmCtrl_var fc = serviceOf<ComFrmCtrl>(session, component, name, what);
        CORBA::Double gain = 0, maxVel = 0, rotWeight = 0;
        session.callRepeatable(what, [&] { fc->get_param(gain, maxVel, rotWeight); });
        printCommand(out, "set-param", inst, {gain, maxVel, rotWeight});
    } else if (type == "ComSolver") {
        ComSolver_var solver = serviceOf<ComSolver>(session, component, name, what);
        CORBA::Double damping = 0, singular = 0, maxJointVel = 0, lengthScale = 0;
        session.callRepeatable(
            what, [&] { solver->get_param(damping, singular, maxJointVel, lengthScale); });
        printCommand(out, "solver-param", inst, {damping, singular, maxJointVel, lengthScale});
        Joints rest;
        CORBA::Double weight = 0;
        session.callRepeatable(what, [&] { solver->get_rest(rest, weight); });
        std::vector<double> restValues(rest, rest + 7);
        restValues.push_back(weight);
        printCommand(out, "solver-rest", inst, restValues);
        const Frame task = session.callRepeatable(what, [&] { return solver->get_task_frame(); });
        printCommand(out, "solver-task-frame", inst, frameValues(task));
    } else {
        return false;
    }
    return true;
}

}  // namespace

void printSettings(Session& session, const Address& component, std::ostream& out) {
    RTC::Control_ptr control = session.control(component.host);
    RTC::ComponentStateSeq_var components =
        session.callRepeatable(hostWords(component.host), [&] { return control->list(); });
    const RTC::ComponentState* listed = nullptr;
    for (CORBA::ULong i = 0; i < components->length(); ++i)
        if (component.instance == components[i].name.in()) listed = &components[i];
    if (!listed)
        throw Failure("unknown component \"" + component.instance + "\" on " + component.host);

    bool any = false;
    for (CORBA::ULong i = 0; i < listed->services.length(); ++i) {
        const RTC::ServiceState& service = listed->services[i];
        if (printService(session, component, service.name.in(), service.type.in(), out)) any = true;
    }
    if (!any) out << component.instance << " on " << component.host << " has no settings\n";
}

}  // namespace compctl
