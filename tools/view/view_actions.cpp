/*
 * Carries out one JSON action request and reports the outcome as an HTTP status with a JSON body.
 * runAction parses the text, sends "stop" straight to all hosts, and has commandOf turn other
 * actions into a compctl command that is then run. The helpers throw BadRequest for a request that
 * makes no sense, which becomes status 400; a failure while acting keeps status 200 and sets "ok"
 * to false. No state outlives a call.
 */
#include "view_actions.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "command.h"
#include "errors.h"
#include "fleet.h"
#include "frame_payload.h"
#include "operations.h"
#include "session.h"

namespace view {

namespace {

// Thrown by the helpers that read the request and caught in runAction. They all run before the
// first operation, so a 400 means that nothing was activated, deactivated or written.
struct BadRequest {
    std::string why;
};

ActionResult refused(const std::string& why) {
    return {400, {{"ok", false}, {"output", ""}, {"error", why}}};
}

std::string stringField(const nlohmann::json& request, const char* name) {
    const auto it = request.find(name);
    if (it == request.end() || !it->is_string())
        throw BadRequest{std::string("\"") + name + "\" must be a string"};
    return it->get<std::string>();
}

// Three finite numbers, or zeros when `optional` and absent.
void threeNumbers(const nlohmann::json& request, const char* name, bool optional, double out[3]) {
    const auto it = request.find(name);
    // `out` is left as the caller set it, so an absent field counts as zeros only if the caller
    // zeroed the array.
    if (it == request.end() && optional) return;
    if (it == request.end() || !it->is_array() || it->size() != 3)
        throw BadRequest{std::string("\"") + name + "\" must be three numbers"};
    for (int i = 0; i < 3; ++i) {
        const auto& v = (*it)[static_cast<std::size_t>(i)];
        if (!v.is_number() || !std::isfinite(v.get<double>()))
            throw BadRequest{std::string("\"") + name + "\" must be three finite numbers"};
        out[i] = v.get<double>();
    }
}

compctl::Address addressOf(const std::vector<std::string>& hosts, const std::string& host,
                           const std::string& name, compctl::AddressKind kind) {
    // The host must equal an entry of the view's list character for character; another spelling of
    // the same machine is refused.
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end())
        throw BadRequest{"\"" + host + "\" is not a host of this view"};
    compctl::Address address;
    std::string error;
    if (!compctl::parseAddress(host + "/" + name, kind, nullptr, &address, &error))
        throw BadRequest{error};
    return address;
}

// The compctl command the request asks for (not stop).
compctl::Command commandOf(const std::vector<std::string>& hosts, const nlohmann::json& request,
                           const std::string& action) {
    compctl::Command command;
    // Read before the action is examined, so an unknown action without a host is reported as a
    // missing "host".
    const std::string host = stringField(request, "host");
    if (action == "activate" || action == "deactivate") {
        command.verb = action == "activate" ? compctl::Verb::Activate : compctl::Verb::Deactivate;
        command.targets.push_back(addressOf(hosts, host, stringField(request, "component"),
                                            compctl::AddressKind::Component));
        return command;
    }
    if (action == "ref") {
        command.verb = compctl::Verb::Ref;
        command.targets.push_back(
            addressOf(hosts, host, stringField(request, "port"), compctl::AddressKind::Port));
        // Marks the offsets as relative to a pose; runAction fills in where that pose is read
        // from.
        command.ref.relative = true;
        threeNumbers(request, "xyz", false, command.ref.xyz);
        // Without "abc" the rotation kind keeps its default and only the position offsets are set.
        if (request.contains("abc")) {
            command.ref.rotation = compctl::RefSpec::Rotation::Abc;
            threeNumbers(request, "abc", false, command.ref.abc);
        }
        return command;
    }
    throw BadRequest{"unknown action \"" + action + "\""};
}

// The out-port feeding the frame control's current frame, looked for on
// every host of the view (the kinematics usually run in another process).
compctl::Address currentPoseSource(compctl::Session& session, const std::vector<std::string>& hosts,
                                   const compctl::Address& reference) {
    // The port "cur_frm" of the same component instance that owns the reference port.
    const compctl::Address current{reference.host, reference.instance, "cur_frm"};
    std::vector<compctl::Address> sources;
    for (const auto& host : hosts) {
        // A failure on any one host is not caught here, so it ends the search and the action.
        const auto found =
            compctl::findSources(host, compctl::takeSnapshot(session, host), current);
        sources.insert(sources.end(), found.begin(), found.end());
    }
    // Exactly one source is required. With none there is no pose to start from, and with several
    // the choice would be arbitrary, so nothing is written in either case.
    if (sources.size() != 1)
        throw compctl::Failure(std::string(sources.empty() ? "no" : "more than one") +
                               " out-port of the view's hosts feeds " + current.local() + " on " +
                               current.host);
    return sources[0];
}

}  // namespace

ActionResult runAction(CORBA::ORB_ptr orb, unsigned long timeoutMs,
                       const std::vector<std::string>& hosts, const std::string& text) {
    // Parsing without exceptions: bad text gives a discarded value, which the next line turns into
    // a 400.
    const nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return refused("the request is not JSON");
    std::ostringstream out, err;
    try {
        const std::string action = stringField(request, "action");
        compctl::Session session(orb, timeoutMs);
        // Handled before commandOf, so a stop needs no other field and goes to every host of the
        // view.
        if (action == "stop") {
            const int status = compctl::stopHosts(session, hosts, out, err);
            return {200, {{"ok", status == 0}, {"output", out.str()}, {"error", err.str()}}};
        }
        const compctl::Command command = commandOf(hosts, request, action);
        if (command.verb != compctl::Verb::Ref) {
            compctl::runOperation(session, command, out);
        } else {
            // A copy, because `command` is const and the source of the current pose still has to
            // be added.
            compctl::Command relative = command;
            relative.ref.haveFrom = true;
            relative.ref.from = currentPoseSource(session, hosts, command.targets[0]);
            const FRAME frame = compctl::writeReference(session, relative);
            std::vector<double> values(FRAME_PAYLOAD_VALUES);
            frame_to_values(frame, values);
            const compctl::Address& port = command.targets[0];
            out << "wrote " << port.local() << " on " << port.host;
            // The caller keeps "reference" to show it to other pages, so its "host" and "port"
            // must stay strings and identify the port written.
            return {
                200,
                {{"ok", true},
                 {"output", out.str()},
                 {"error", ""},
                 {"reference", {{"host", port.host}, {"port", port.local()}, {"frame", values}}}}};
        }
    } catch (const BadRequest& bad) {
        return refused(bad.why);
    } catch (const compctl::Failure& f) {
        // `out` holds whatever was reported before the failure, so the page also sees work that
        // was partly done.
        return {200, {{"ok", false}, {"output", out.str()}, {"error", f.what()}}};
    } catch (const CORBA::Exception& e) {
        return {200,
                {{"ok", false},
                 {"output", out.str()},
                 {"error", std::string("the ORB failed: ") + e._name()}}};
    }
    return {200, {{"ok", true}, {"output", out.str()}, {"error", ""}}};
}

}  // namespace view
