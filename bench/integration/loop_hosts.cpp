/*
 * Starts the three host processes of the loop, hands out their addresses and process ids, and
 * reads the counters of their out-port connections over CORBA. LoopHosts::start fills m_hosts,
 * which address and pids read afterwards. readConnections flattens one host's component list into
 * rows; countsBetween subtracts an earlier set of rows from a later one, which leaves the counts
 * of the interval between the two readings.
 */
#include "loop_hosts.h"

#include <rtc/Tls.h>
#include <Remote.hh>

namespace {
std::unique_ptr<probe::ChildHost> startHost(const std::string& program,
                                            std::vector<std::string> args) {
    // Port 0 lets the system pick a free port, so address() takes the real one from the host's
    // url().
    args.insert(args.begin(), {"--endpoint", "127.0.0.1:0"});
    return std::make_unique<probe::ChildHost>(ARMCTL_BIN_DIR "/" + program, args);
}

const std::string CORBALOC = "corbaloc::";
}  // namespace

bool LoopHosts::start(std::string* error, const std::string& keysDir) {
    auto keysOf = [&](const char* name) {
        return keysDir.empty() ? std::vector<std::string>{}
                               : std::vector<std::string>{"--keys", keysDir, "--as", name};
    };
    m_hosts["sim"] = startHost("comphost", keysOf("sim"));
    m_hosts["ctrl"] = startHost("briskoComp", keysOf("ctrl"));
    m_hosts["dls"] = startHost("comphost", keysOf("dls"));
    for (const auto& host : m_hosts) {
        // An empty url marks a host that is not ready. The hosts stay in m_hosts even when this
        // fails.
        if (host.second->url().empty()) {
            *error = "the " + host.first + " host did not get ready: " + host.second->output();
            return false;
        }
    }
    return true;
}

std::string LoopHosts::address(const std::string& name) const {
    // The name must be one that start() has entered, since at() throws otherwise. "corbaloc::H:P"
    // becomes "H:P"; a url without that prefix is returned whole.
    const std::string& url = m_hosts.at(name)->url();
    return url.compare(0, CORBALOC.size(), CORBALOC) == 0 ? url.substr(CORBALOC.size()) : url;
}

std::vector<pid_t> LoopHosts::pids() const {
    std::vector<pid_t> all;
    for (const auto& host : m_hosts) all.push_back(host.second->pid());
    return all;
}

std::vector<ConnectionCounts> readConnections(CORBA::ORB_ptr orb, const std::string& name,
                                              const std::string& address, std::string* error) {
    std::vector<ConnectionCounts> counts;
    try {
        CORBA::Object_var object =
            orb->string_to_object(RTC::transportUrl(CORBALOC + address + "/manager").c_str());
        RTC::Control_var control = RTC::Control::_narrow(object);
        RTC::ComponentStateSeq_var components = control->list();
        for (CORBA::ULong c = 0; c < components->length(); ++c) {
            const RTC::ComponentState& component = components[c];
            for (CORBA::ULong p = 0; p < component.ports.length(); ++p) {
                const RTC::PortState& port = component.ports[p];
                if (port.direction != RTC::PORT_OUT || port.connections.length() == 0) continue;
                const std::string outPort = std::string(component.name.in()) + "." + port.name.in();
                ConnectionCounts own;
                own.host = name;
                own.outPort = outPort;
                own.dropped = port.dropped;
                // The port's own row comes first, with no peer set and the port's drop count; one
                // row per connection follows. A port with two connections thus gives three rows.
                counts.push_back(own);
                for (CORBA::ULong k = 0; k < port.connections.length(); ++k) {
                    const RTC::ConnectionState& connection = port.connections[k];
                    ConnectionCounts one = own;
                    one.peer = connection.peer.in();
                    one.policy = connection.policy.in();
                    one.remote = connection.remote;
                    one.delivered = connection.delivered;
                    one.failed = connection.failed;
                    one.dropped = connection.dropped;
                    counts.push_back(one);
                }
            }
        }
    } catch (const CORBA::Exception& e) {
        *error = "cannot list the " + name + " host at " + address + ": " + e._name();
        // A failure part way discards the rows already read, so the caller never gets a partial
        // list. An empty result without an error means that no out-port is connected.
        counts.clear();
    }
    return counts;
}

std::vector<ConnectionCounts> countsBetween(const std::vector<ConnectionCounts>& before,
                                            const std::vector<ConnectionCounts>& after) {
    std::vector<ConnectionCounts> out;
    for (ConnectionCounts now : after) {
        for (const ConnectionCounts& then : before) {
            // Rows match on host, out-port and peer: 1000 delivered before and 1200 after give
            // 200. A row with no earlier match keeps its full counts, and one found only in
            // `before` is left out.
            if (then.host != now.host || then.outPort != now.outPort || then.peer != now.peer)
                continue;
            now.delivered -= then.delivered;
            now.failed -= then.failed;
            now.dropped -= then.dropped;
        }
        out.push_back(now);
    }
    return out;
}
