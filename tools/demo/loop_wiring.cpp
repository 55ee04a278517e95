#include "loop_wiring.h"

#include <vector>

namespace {

struct End {
    const char* role;  // what the part is in the loop, for messages
    RTC::RTObject_impl* component;
    const char* port;
};
struct Link {
    End from, to;
};

std::string describe(const End& end) {
    std::string text = end.role;
    if (end.component && !end.component->instanceName().empty())
        text += " (" + end.component->instanceName() + ")";
    return text + " \"" + end.port + "\"";
}

std::vector<Link> loopLinks(const LoopParts& p) {
    const End simTh{"simulator", p.simulator, "th"};
    const End frames = p.transform ? End{"transform", p.transform, "out"}
                                   : End{"kinematics", p.kinematics, "frame"};
    // Any order would do (the solver pairs by stamp); this one lets the
    // angles arrive before the velocity, so the solve runs at the velocity.
    std::vector<Link> links = {
        {simTh, {"solver", p.solver, "th"}},
        {simTh, {"kinematics", p.kinematics, "th"}},
    };
    if (p.transform)
        links.push_back({{"kinematics", p.kinematics, "frame"}, {"transform", p.transform, "in"}});
    links.push_back({frames, {"control", p.control, "cur_frm"}});
    links.push_back({{"kinematics", p.kinematics, "jacob"}, {"solver", p.solver, "jacob"}});
    links.push_back({{"control", p.control, "vel"}, {"solver", p.solver, "vel"}});
    links.push_back({{"solver", p.solver, "joint_vel"}, {"simulator", p.simulator, "vel"}});
    if (p.driver) {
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
    const std::vector<Link> links = loopLinks(parts);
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
        if (!ports[i].out->connect(*ports[i].in, &why)) {
            *error = "wiring the loop: " + describe(links[i].from) + " -> " +
                     describe(links[i].to) + ": " + why;
            while (i-- > 0) ports[i].out->disconnect(*ports[i].in);
            return false;
        }
    }
    return true;
}
