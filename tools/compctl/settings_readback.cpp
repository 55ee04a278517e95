/*
 * Reads component settings from their services and renders them as commands. readService picks the
 * typed interface by the service's type name and appends verb and values to a shared list, which
 * readSettings returns. takeSnapshotWithSettings files those lists into a host snapshot for
 * comparison, while printSettings writes them out as lines. The order of values within each entry
 * is that of the command's arguments, so it must not change on one side only.
 */
#include "settings_readback.h"

#include <com_brisko.hh>
#include <com_ct.hh>
#include <com_fk.hh>
#include <com_solver.hh>

#include "numbers.h"
#include "operations.h"

namespace compctl {

namespace {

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
    // A narrow may itself ask the remote object for its type, so it runs inside call() to have a
    // CORBA exception become a Failure.
    typename Service::_var_type typed =
        session.call(what, [&] { return Service::_narrow(object); });
    if (CORBA::is_nil(typed)) throw Failure(what + " is not a " + Service::_PD_repoId + " service");
    // The narrowed reference is a new one and needs its own time-out before the caller's first
    // read.
    session.bound(typed);
    return typed;
}

// Reads the settings of one service of a type this tool knows into `read`;
// nothing for any other type (a service without settings, or one compctl
// cannot read).
void readService(Session& session, const Address& component, const ServiceSnapshot& service,
                 std::vector<ReadSetting>& read) {
    const std::string what = component.instance + "." + service.name + " at " + component.host;
    if (service.type == "ComFk") {
        ComFk_var fk = serviceOf<ComFk>(session, component, service.name, what);
        const Frame tool = session.callRepeatable(what, [&] { return fk->get_tool(); });
        read.push_back({Verb::SetTool, frameValues(tool)});
    } else if (service.type == "ComCt") {
        ComCt_var ct = serviceOf<ComCt>(session, component, service.name, what);
        const Frame trans = session.callRepeatable(what, [&] { return ct->get_trans(); });
        read.push_back({Verb::SetTrans, frameValues(trans)});
    } else if (service.type == "ComFrmCtrl") {
        ComFrmCtrl_var fc = serviceOf<ComFrmCtrl>(session, component, service.name, what);
        CORBA::Double gain = 0, maxVel = 0, rotWeight = 0;
        // The results arrive through the reference arguments; a repeated attempt simply overwrites
        // them.
        session.callRepeatable(what, [&] { fc->get_param(gain, maxVel, rotWeight); });
        read.push_back({Verb::SetParam, {gain, maxVel, rotWeight}});
    } else if (service.type == "ComSolver") {
        ComSolver_var solver = serviceOf<ComSolver>(session, component, service.name, what);
        CORBA::Double damping = 0, singular = 0, maxJointVel = 0, lengthScale = 0;
        session.callRepeatable(
            what, [&] { solver->get_param(damping, singular, maxJointVel, lengthScale); });
        read.push_back({Verb::SolverParam, {damping, singular, maxJointVel, lengthScale}});
        Joints rest;
        CORBA::Double weight = 0;
        session.callRepeatable(what, [&] { solver->get_rest(rest, weight); });
        // Seven joint values followed by the weight, eight numbers in one entry.
        std::vector<double> restValues(rest, rest + 7);
        restValues.push_back(weight);
        read.push_back({Verb::SolverRest, restValues});
        const Frame task = session.callRepeatable(what, [&] { return solver->get_task_frame(); });
        read.push_back({Verb::SolverTaskFrame, frameValues(task)});
    }
}

}  // namespace

// Entries follow the order of `services`. A Failure from one service leaves the function, so no
// partial list is returned.
std::vector<ReadSetting> readSettings(Session& session, const Address& component,
                                      const std::vector<ServiceSnapshot>& services) {
    std::vector<ReadSetting> read;
    for (const auto& service : services) readService(session, component, service, read);
    return read;
}

HostSnapshot takeSnapshotWithSettings(Session& session, const std::string& host) {
    HostSnapshot snapshot = takeSnapshot(session, host);
    // Bound by reference so that the settings land in the snapshot itself. If two services yield
    // the same verb, the later one replaces the earlier.
    for (auto& [instance, component] : snapshot.components) {
        for (auto& s : readSettings(session, {host, instance, ""}, component.services))
            component.settings[s.verb] = std::move(s.values);
        // Set even when no setting was found: matchSetting then reports Differs for a missing verb
        // rather than Unknown.
        component.settingsRead = true;
    }
    return snapshot;
}

std::string settingCommand(Verb verb, const std::string& name, const std::vector<double>& values) {
    std::string line = std::string(verbName(verb)) + " " + name;
    for (const double v : values) line += " " + exactNumber(v);
    return line;
}

void printSettings(Session& session, const Address& component, std::ostream& out) {
    // The snapshot supplies the list of services to read and shows whether the instance exists at
    // all.
    const HostSnapshot snapshot = takeSnapshot(session, component.host);
    const auto listed = snapshot.components.find(component.instance);
    if (listed == snapshot.components.end())
        throw Failure("unknown component \"" + component.instance + "\" on " + component.host);
    const std::vector<ReadSetting> read = readSettings(session, component, listed->second.services);
    for (const auto& s : read) out << settingCommand(s.verb, component.instance, s.values) << "\n";
    if (read.empty()) out << component.instance << " on " << component.host << " has no settings\n";
}

}  // namespace compctl
