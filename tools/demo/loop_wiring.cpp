/*
 * Turns the compiled-in wiring text into live port connections between the parts it is given.
 * wireLoop checks the required parts, loopLinks parses the text and builds a plain list of links
 * by role and port name, and only then are the names resolved to ports and connected. Problems
 * inside loopLinks travel as std::runtime_error, which wireLoop turns into its *error text.
 */
#include "loop_wiring.h"

#include <stdexcept>
#include <vector>

#include "wiring.h"

namespace {

// One side of a link. The component pointer is used without a check when ports are looked up, so
// wireLoop must have rejected null required parts by then.
struct End {
    const char* role;  // what the part is in the loop, for messages
    RTC::RTObject_impl* component;
    std::string port;
};
struct Link {
    End from, to;
};

// Gives, for example, control (brisko0) "cur_frm", or just control "cur_frm" when there is no
// component or its name is empty.
std::string describe(const End& end) {
    std::string text = end.role;
    if (end.component && !end.component->instanceName().empty())
        text += " (" + end.component->instanceName() + ")";
    return text + " \"" + end.port + "\"";
}

// The part an instance name of loop.wiring stands for.
End partOf(const LoopParts& p, const compctl::Address& a) {
    // The instance names must match loop.wiring, and loopLinks compares the role "kinematics" as
    // text, so renaming either here breaks the wiring or the splice.
    const struct {
        const char* instance;
        const char* role;
        RTC::RTObject_impl* component;
    } parts[] = {{"halmir0", "simulator", p.simulator},
                 {"kelda0", "kinematics", p.kinematics},
                 {"brisko0", "control", p.control},
                 {"solver0", "solver", p.solver}};
    for (const auto& part : parts)
        if (a.instance == part.instance) return {part.role, part.component, a.port};
    throw std::runtime_error("wiring the loop: loop.wiring names " + a.instance +
                             ", which is no part of the loop");
}

// The connect lines of loop.wiring in the file's order (which lets the angles
// reach the solver before the velocity, so the solve runs at the velocity;
// any order would do, the solver pairs by stamp), the transform spliced in,
// then the driver's taps.
std::vector<Link> loopLinks(const LoopParts& p) {
    compctl::Wiring wiring;
    std::string error;
    if (!compctl::parseWiring(loopWiringText(), "loop.wiring", &wiring, &error))
        throw std::runtime_error("wiring the loop: " + error);
    // These point into wiring.steps, so wiring must stay unchanged while they are in use.
    std::vector<const compctl::Command*> connects;
    for (const auto& step : wiring.steps)
        if (step.command.verb == compctl::Verb::Connect) connects.push_back(&step.command);
    std::vector<Link> links;
    for (const compctl::Command* c : connects) {
        End from = partOf(p, c->targets[0]);
        const End to = partOf(p, c->targets[1]);
        // One line becomes two links: kinematics "frame" to transform "in", then transform "out"
        // to control "cur_frm". The "jacob" line fails the port test and stays direct.
        if (p.transform && std::string(from.role) == "kinematics" && from.port == "frame" &&
            to.port == "cur_frm") {
            links.push_back({from, {"transform", p.transform, "in"}});
            from = {"transform", p.transform, "out"};
        }
        links.push_back({from, to});
    }
    if (p.driver) {
        const End simTh{"simulator", p.simulator, "th"};
        // The driver taps the frames behind the transform, so it sees the same coordinates as
        // frame control, to which it sends its references.
        const End frames = p.transform ? End{"transform", p.transform, "out"}
                                       : End{"kinematics", p.kinematics, "frame"};
        links.push_back({frames, {"driver", p.driver, "frame"}});
        links.push_back({{"control", p.control, "state"}, {"driver", p.driver, "state"}});
        links.push_back({simTh, {"driver", p.driver, "th"}});
        links.push_back({{"driver", p.driver, "ref"}, {"control", p.control, "ref_frm"}});
        links.push_back({{"driver", p.driver, "vel"}, {"simulator", p.simulator, "vel"}});
    }
    return links;
}

}  // namespace

bool wireLoop(const LoopParts& parts, std::string* error) {
    const std::pair<const char*, RTC::RTObject_impl*> required[] = {
        {"simulator", parts.simulator},
        {"kinematics", parts.kinematics},
        {"control", parts.control},
        {"solver", parts.solver}};
    for (const auto& [role, component] : required) {
        if (!component) {
            *error = std::string("wiring the loop: no ") + role + " given";
            return false;
        }
    }
    // Every port is looked up before anything is connected.
    struct Resolved {
        RTC::OutPortBase* out;
        RTC::InPortBase* in;
    };
    std::vector<Link> links;
    try {
        links = loopLinks(parts);
    } catch (const std::runtime_error& e) {
        *error = e.what();
        return false;
    }
    // Filled in step with links: ports[i] belongs to links[i], which the messages below rely on.
    std::vector<Resolved> ports;
    for (const Link& link : links) {
        RTC::OutPortBase* out = link.from.component->findOutPort(link.from.port);
        RTC::InPortBase* in = link.to.component->findInPort(link.to.port);
        if (!out || !in) {
            const End& missing = out ? link.to : link.from;
            *error = "wiring the loop: " + describe(missing) + ": no such " +
                     (out ? "in-port" : "out-port");
            return false;
        }
        ports.push_back({out, in});
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        std::string why;
        // If connection 3 fails, the loop below undoes 2, 1 and 0 and leaves the failed one alone.
        // The message has to be built first, because the undoing counts i down.
        if (!ports[i].out->connect(*ports[i].in, &why)) {
            *error = "wiring the loop: " + describe(links[i].from) + " -> " +
                     describe(links[i].to) + ": " + why;
            while (i-- > 0) ports[i].out->disconnect(*ports[i].in);
            return false;
        }
    }
    return true;
}
