/*
 * Carries out one parsed command as CORBA calls on a host, its ports or its components' services.
 * runOperation picks the branch by verb; the small verbs call the host's control object there, and
 * the rest go to helpers such as writeSample, runServiceCall and writeReference. Remote calls
 * mostly pass through the session's call or callRepeatable, the latter for work that may be done
 * twice with the same result. A relative reference chains several helpers: a snapshot finds the
 * port that publishes the pose, pullOne reads it, and writeSample sends the new frame.
 */
#include "operations.h"

#include <rtc/Clock.h>
#include <rtc/DataTypes.h>
#include <com_brisko.hh>
#include <com_ct.hh>
#include <com_fk.hh>
#include <com_solver.hh>

#include <cmath>
#include <limits>

#include "frame_payload.h"
#include "list_format.h"
#include "reference.h"
#include "settings_readback.h"

namespace compctl {

namespace {

// Fetches the named service and narrows it to the wanted interface. The narrowing sits inside
// session.call because it may itself ask the remote object for its type. The reference goes
// through session.bound before anyone uses it, and the caller owns the result, so it belongs in a
// _var.
template <class Service>
typename Service::_ptr_type serviceOf(Session& session, const Address& component,
                                      const char* name) {
    CORBA::Object_var object = session.service(component, name);
    const std::string what = component.instance + "." + name + " at " + component.host;
    typename Service::_var_type typed =
        session.call(what, [&] { return Service::_narrow(object); });
    if (CORBA::is_nil(typed)) throw Failure(what + " is not a " + Service::_PD_repoId + " service");
    session.bound(typed);
    return typed._retn();
}

Frame frameOf(const std::vector<double>& v) {
    FRAME f;
    values_to_frame(v, f);
    return frame_to_idl(f);
}

// Handles the six service verbs and indexes the values without checking their number. The command
// must therefore already hold enough of them: three for SetParam, four for SolverParam and eight
// for SolverRest.
void runServiceCall(Session& session, const Command& c) {
    const Address& target = c.targets[0];
    const std::vector<double>& v = c.values;
    auto what = [&](const char* service) {
        return target.instance + "." + service + " at " + target.host;
    };
    switch (c.verb) {
        case Verb::SetTool: {
            ComFk_var fk = serviceOf<ComFk>(session, target, "com_fk");
            session.callRepeatable(what("com_fk"), [&] { fk->set_tool(frameOf(v)); });
            return;
        }
        case Verb::SetTrans: {
            ComCt_var ct = serviceOf<ComCt>(session, target, "com_ct");
            session.callRepeatable(what("com_ct"), [&] { ct->set_trans(frameOf(v)); });
            return;
        }
        case Verb::SetParam: {
            ComFrmCtrl_var fc = serviceOf<ComFrmCtrl>(session, target, "com_brisko");
            session.callRepeatable(what("com_brisko"), [&] { fc->set_param(v[0], v[1], v[2]); });
            return;
        }
        default:
            break;
    }
    // What reaches this point is a solver verb, and the three of them share one service. The last
    // branch below takes whatever is neither SolverParam nor SolverRest, so a new verb needs its
    // own case.
    ComSolver_var solver = serviceOf<ComSolver>(session, target, "com_solver");
    session.callRepeatable(what("com_solver"), [&] {
        if (c.verb == Verb::SolverParam) {
            solver->set_param(v[0], v[1], v[2], v[3]);
        } else if (c.verb == Verb::SolverRest) {
            // Values 0 to 6 fill the joints, and value 7 goes along as the separate second
            // argument.
            Joints rest;
            for (int k = 0; k < 7; ++k) rest[k] = v[k];
            solver->set_rest(rest, v[7]);
        } else {
            solver->set_task_frame(frameOf(v));
        }
    });
}

// The pose now, for a relative reference into `target`.
FRAME currentPose(Session& session, const Command& c) {
    const Address& target = c.targets[0];
    Address from = c.ref.from;
    // Without a named source, the out-port that feeds the target's cur_frm is looked up in a fresh
    // snapshot of the target's host. Exactly one must be found: with none there is no pose, and
    // with two the choice would be arbitrary.
    if (!c.ref.haveFrom) {
        const Address curFrm{target.host, target.instance, "cur_frm"};
        const auto sources = findSources(target.host, takeSnapshot(session, target.host), curFrm);
        if (sources.size() != 1)
            throw Failure(std::string(sources.empty() ? "no" : "more than one") + " out-port on " +
                          target.host + " feeds " + curFrm.local() +
                          ": name the current pose's port with --from");
        from = sources[0];
    }
    const std::vector<double> values = pullOne(session, from);
    // Checked before the conversion, which reads a whole frame from the vector. Longer samples
    // pass.
    if (values.size() < FRAME_PAYLOAD_VALUES)
        throw Failure(portWords(from) + " gave " + std::to_string(values.size()) +
                      " values, not a frame of 12");
    FRAME pose;
    values_to_frame(values, pose);
    return pose;
}

void runRef(Session& session, const Command& c, std::ostream& out) {
    const FRAME f = writeReference(session, c);
    out << "wrote " << c.targets[0].local() << ": position " << f.pos[0] << " " << f.pos[1] << " "
        << f.pos[2] << "\n";
}

// The state of `component` ("active", ...), or empty if its host does not
// list it (the operation then says why).
std::string stateOf(Session& session, const Address& component) {
    RTC::Control_ptr control = session.control(component.host);
    RTC::ComponentStateSeq_var components =
        session.callRepeatable(hostWords(component.host), [&] { return control->list(); });
    for (CORBA::ULong i = 0; i < components->length(); ++i)
        if (component.instance == components[i].name.in()) return components[i].state.in();
    return {};
}

// Activates or deactivates `component`; one that is so already is left as it
// is, with a note, so a command given twice succeeds twice.
void setActive(Session& session, const Address& component, bool active, std::ostream& out) {
    const char* wanted = active ? "active" : "inactive";
    // The state is read in one call and changed in another, so it may change in between. A
    // component the host does not list yields an empty state, which equals neither word, and the
    // request goes on to the host for its answer.
    if (stateOf(session, component) == wanted) {
        out << component.instance << " on " << component.host << " is " << wanted << " already\n";
        return;
    }
    RTC::Control_ptr control = session.control(component.host);
    session.callRepeatable(hostWords(component.host), [&] {
        if (active)
            control->activate(component.instance.c_str());
        else
            control->deactivate(component.instance.c_str());
    });
}

}  // namespace

FRAME writeReference(Session& session, const Command& c) {
    FRAME pose{};
    // The pose is read just before the reference is computed, so a relative move starts from where
    // the robot is now. An absolute reference makes no such read and passes a null pose on.
    if (c.ref.relative) pose = currentPose(session, c);
    const FRAME f = refFrame(c.ref, c.ref.relative ? &pose : nullptr);
    // Sized in advance because frame_to_values is given an existing vector to fill.
    std::vector<double> values(FRAME_PAYLOAD_VALUES);
    frame_to_values(f, values);
    writeSample(session, c.targets[0], values);
    return f;
}

HostSnapshot takeSnapshot(Session& session, const std::string& host) {
    RTC::Control_ptr control = session.control(host);
    HostSnapshot snapshot;
    session.callRepeatable(hostWords(host), [&] {
        // The factories and peers below are appended, so if this body runs a second time it must
        // start from an empty snapshot or they would be listed twice.
        snapshot = HostSnapshot{};
        RTC::StringSeq_var factories = control->factories();
        for (CORBA::ULong i = 0; i < factories->length(); ++i)
            snapshot.factories.push_back(factories[i].in());
        RTC::ComponentStateSeq_var components = control->list();
        for (CORBA::ULong i = 0; i < components->length(); ++i) {
            const RTC::ComponentState& c = components[i];
            // Components are keyed by instance name, which makes the lookups in Create and in play
            // direct.
            ComponentSnapshot& s = snapshot.components[c.name.in()];
            s.type = c.type.in();
            s.state = c.state.in();
            s.rateHz = c.rate_hz;
            for (CORBA::ULong k = 0; k < c.services.length(); ++k)
                s.services.push_back({c.services[k].name.in(), c.services[k].type.in()});
            for (CORBA::ULong p = 0; p < c.ports.length(); ++p) {
                const RTC::PortState& port = c.ports[p];
                // Connections are recorded from the out-port side alone, so peers holds the
                // in-ports that each out-port feeds.
                if (port.direction != RTC::PORT_OUT) continue;
                // The entry is made before the loop, so an out-port without connections still
                // appears, with an empty list.
                auto& peers = s.peers[port.name.in()];
                for (CORBA::ULong k = 0; k < port.connections.length(); ++k)
                    peers.push_back(port.connections[k].peer.in());
            }
        }
    });
    return snapshot;
}

void writeSample(Session& session, const Address& port, const std::vector<double>& values) {
    std::string refused;
    // This check needs no remote call and comes first, so a bad frame is refused before the port
    // is contacted.
    if (!checkFrameWrite(port.port, values, &refused)) throw Failure(refused);
    RTC::DataInPort_ptr in = session.inPort(port);
    const std::string what = portWords(port);
    // The port itself says what it takes, and that type picks the kind of sample. The operator
    // never has to name it.
    CORBA::String_var type = session.callRepeatable(what, [&] { return in->data_type(); });
    const std::string typeId = type.in();
    if (typeId == RTC::DataTypeName<RTC::TimedDoubleSeq>::value) {
        RTC::TimedDoubleSeq sample;
        // The sample carries this machine's wall clock, read just before sending, so the host sees
        // an age that depends on both clocks agreeing.
        sample.tm = RTC::wallClock().now();
        sample.data.length(static_cast<CORBA::ULong>(values.size()));
        for (std::size_t i = 0; i < values.size(); ++i)
            sample.data[static_cast<CORBA::ULong>(i)] = values[i];
        session.callRepeatable(what, [&] { in->put_doubles(sample, 0, 0); });
    } else if (typeId == RTC::DataTypeName<RTC::TimedLong>::value) {
        const double v = values[0];
        // The cast below is valid only for a whole number within the range of a CORBA long. 2.5
        // fails the floor test, NaN fails it too because it equals nothing, and 3e9 fails the
        // upper limit.
        if (values.size() != 1 || v != std::floor(v) ||
            v < std::numeric_limits<CORBA::Long>::min() ||
            v > std::numeric_limits<CORBA::Long>::max())
            throw Failure(what + " takes one whole number (TimedLong)");
        RTC::TimedLong sample;
        sample.tm = RTC::wallClock().now();
        sample.data = static_cast<CORBA::Long>(v);
        session.callRepeatable(what, [&] { in->put_long(sample, 0, 0); });
    } else {
        throw Failure(what + " takes samples of type " + typeId + ", which compctl cannot write");
    }
}

void unsubscribeQuietly(RTC::Control_ptr control, CORBA::ULong subscription) {
    try {
        control->unsubscribe(subscription);
    } catch (const CORBA::Exception&) {
        // The host drops a subscription nobody pulls within a few seconds.
    }
}

std::vector<double> pullOne(Session& session, const Address& port) {
    RTC::Control_ptr control = session.control(port.host);
    const std::string what = hostWords(port.host);
    // From here the host holds a subscription that must be ended on both ways out: quietly in the
    // catch block, or by the checked call at the end.
    const CORBA::ULong id =
        session.call(what, [&] { return control->subscribe(port.local().c_str(), 1); });
    std::vector<double> values;
    try {
        CORBA::ULongLong dropped = 0;
        RTC::PulledSampleSeq_var samples = session.call(what, [&] {
            // The host may wait for only half the call's time-out, which leaves the other half for
            // the reply. With 2000 ms it waits up to 1000 ms, and an empty answer then becomes a
            // clear message instead of a time-out.
            return control->pull(id, static_cast<CORBA::ULong>(session.timeoutMs() / 2), dropped);
        });
        if (samples->length() == 0)
            throw Failure(portWords(port) + " published nothing within " +
                          std::to_string(session.timeoutMs() / 2) + " ms");
        // The last element is taken as the newest. The length test above guarantees that there is
        // one.
        const RTC::PulledSample& newest = samples[samples->length() - 1];
        for (CORBA::ULong i = 0; i < newest.values.length(); ++i)
            values.push_back(newest.values[i]);
    } catch (...) {
        unsubscribeQuietly(control, id);
        throw;
    }
    // Unlike the quiet version, a failure here reaches the caller, even though the values have
    // already been read.
    session.call(what, [&] { control->unsubscribe(id); });
    return values;
}

void runOperation(Session& session, const Command& c, std::ostream& out) {
    // Null when the command has no targets. List and Shutdown use c.host instead; the other
    // branches that read t rely on a target being there.
    const Address* t = c.targets.empty() ? nullptr : &c.targets[0];
    auto control = [&](const Address& a) { return session.control(a.host); };
    // These two wrappers differ in whether the call may be repeated. Verbs that set a fixed value
    // or state use the repeatable one, while load, create, delete, disconnect and reset use the
    // plain one.
    auto onHost = [&](const Address& a, auto f) { session.call(hostWords(a.host), f); };
    auto repeatable = [&](const Address& a, auto f) {
        session.callRepeatable(hostWords(a.host), f);
    };
    switch (c.verb) {
        case Verb::List: {
            const std::string& host = c.host;
            RTC::Control_ptr ctl = session.control(host);
            session.callRepeatable(hostWords(host), [&] {
                CORBA::String_var name = ctl->host_name();
                RTC::ComponentStateSeq_var components = ctl->list();
                printList(host, name.in(), components.in(), out);
                // Its own try block keeps a host without this operation from failing the whole
                // list, which is already printed. Other exceptions still leave the body.
                try {
                    RTC::RoleRefusalSeq_var refusals = ctl->refusals();
                    printRefusals(refusals.in(), out);
                } catch (const CORBA::BAD_OPERATION&) {
                    // A host from before the count: nothing to show.
                }
            });
            return;
        }
        case Verb::Load:
            onHost(*t, [&] { control(*t)->load(t->instance.c_str()); });
            out << "loaded " << t->instance << " on " << t->host << "\n";
            return;
        case Verb::Create: {
            // Here t->instance holds what to create, and c.instance the name the new component is
            // expected to get. If that name exists already, whatever its type, the command
            // succeeds without creating anything, so it can be given twice.
            if (!c.instance.empty() &&
                takeSnapshot(session, t->host).components.count(c.instance)) {
                out << c.instance << " exists on " << t->host << "\n";
                return;
            }
            CORBA::String_var name;
            onHost(*t, [&] { name = control(*t)->create(t->instance.c_str()); });
            // The host chooses the name, so a mismatch shows up only after the fact. The command
            // then fails, but the new component stays on the host.
            if (!c.instance.empty() && c.instance != name.in())
                throw Failure("created " + std::string(name.in()) + " on " + t->host + ", not " +
                              c.instance + " as expected");
            out << "created " << name.in() << " on " << t->host << "\n";
            return;
        }
        case Verb::Delete:
            onHost(*t, [&] { control(*t)->delete_component(t->instance.c_str()); });
            return;
        case Verb::Connect: {
            // The request goes to the host of the first target, and the second is described to it
            // by the peer name. Disconnect builds the name the same way, so both mean the same
            // connection.
            const std::string peer = peerName(c.targets[0], c.targets[1]);
            repeatable(*t, [&] {
                control(*t)->connect(t->local().c_str(), peer.c_str(), toRuntimePolicy(c.policy));
            });
            return;
        }
        case Verb::Disconnect: {
            const std::string peer = peerName(c.targets[0], c.targets[1]);
            onHost(*t, [&] { control(*t)->disconnect(t->local().c_str(), peer.c_str()); });
            return;
        }
        case Verb::Activate:
        case Verb::Deactivate:
            // Targets are handled in the order given. A failure at one leaves the earlier ones
            // changed and the later ones untouched.
            for (const Address& a : c.targets) setActive(session, a, c.verb == Verb::Activate, out);
            return;
        case Verb::Reset:
            for (const Address& a : c.targets)
                onHost(a, [&] { control(a)->reset(a.instance.c_str()); });
            return;
        case Verb::Rate:
            repeatable(*t, [&] { control(*t)->set_rate(t->instance.c_str(), c.values[0]); });
            return;
        case Verb::Shutdown: {
            RTC::Control_ptr ctl = session.control(c.host);
            session.call(hostWords(c.host), [&] { ctl->shutdown(); });
            return;
        }
        case Verb::Write:
            writeSample(session, *t, c.values);
            return;
        case Verb::Echo:
            echoUntilSignal(session, *t, c.count, c.waitS, out);
            return;
        case Verb::SetTool:
        case Verb::SetTrans:
        case Verb::SetParam:
        case Verb::SolverParam:
        case Verb::SolverRest:
        case Verb::SolverTaskFrame:
            runServiceCall(session, c);
            return;
        case Verb::Get:
            printSettings(session, *t, out);
            return;
        case Verb::Ref:
            runRef(session, c, out);
            return;
        // These verbs leave the switch and end in the Failure below. They are listed one by one,
        // without a default, so a compiler can warn when a new verb has no case.
        case Verb::Stop:
        case Verb::Apply:
        case Verb::Up:
        case Verb::Down:
        case Verb::Status:
        case Verb::View:
        case Verb::Record:
        case Verb::Play:
        case Verb::Dump:
            break;
        case Verb::Info:
            throw Failure("info reads a file; it needs no session");
    }
    throw Failure(std::string(verbName(c.verb)) + " acts on several hosts; run it on its own");
}

}  // namespace compctl
