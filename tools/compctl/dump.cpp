/*
 * Turns running hosts into wiring text in three stages. runDump settles which hosts to read,
 * readHost copies each one's state into plain structs, and DumpWriter prints them section by
 * section. Nothing goes to `out` until every host has been read, so a host that fails leaves no
 * partial dump there. Names must be final before DumpWriter is constructed, since its peer table
 * copies them.
 */
#include "dump.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <vector>

#include "address.h"
#include "declared_state.h"
#include "host_identity.h"
#include "policy_words.h"
#include "settings_readback.h"
#include "wiring.h"

namespace compctl {

namespace {

// A peer with this prefix is written "corbaloc::H:P/inst.port"; one without it is looked up in the
// same host as "inst.port". peerWords tells the two apart by it.
const std::string CORBALOC = "corbaloc::";

struct DumpedConnection {
    std::string port;  // the out-port
    std::string peer;  // as the host names it
    ConnectPolicy policy;
};

struct DumpedComponent {
    std::string instance, type, state;
    double rateHz = 0;
    std::vector<DumpedConnection> connections;
    std::vector<ReadSetting> settings;
};

// `declared.name` may be empty after readHost; runDump fills it in before anything is written.
struct DumpedHost {
    DeclaredHost declared;  // name, address and run part
    std::string identity;   // "H:P" as the host names itself
    std::string program;    // its program name, as it gives it
    std::vector<std::string> modules;
    std::vector<DumpedComponent> components;
};

std::string utcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// "halmir10" -> ("halmir", 10): instance names are a type name and the
// lowest free number, so creating in this order gives the same names.
std::pair<std::string, long> nameOrder(const std::string& instance) {
    // `digits` walks back to where the trailing digits start: 6 for "halmir10", the full length
    // for a name without any.
    std::size_t digits = instance.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(instance[digits - 1]))) --digits;
    const std::string number = instance.substr(digits);
    // The number is compared as a number, so halmir2 comes before halmir10. A name with no number,
    // or with more than nine digits, gets -1; nine digits fit even a 32-bit long, so std::stol
    // cannot overflow.
    return {instance.substr(0, digits),
            number.empty() || number.size() > 9 ? -1 : std::stol(number)};
}

// Reads one host: its identity, program, modules, components with their
// connections, rates and settings.
DumpedHost readHost(Session& session, const DeclaredHost& declared) {
    DumpedHost host;
    host.declared = declared;
    const std::string& address = declared.address;
    host.identity = askIdentity(session, address);
    RTC::Control_ptr control = session.control(address);
    session.callRepeatable(hostWords(address), [&] {
        CORBA::String_var program = control->host_name();
        host.program = program.in();
        RTC::StringSeq_var modules = control->modules();
        // Emptied first, as the components are below, so that running this lambda again replaces
        // the lists instead of doubling them.
        host.modules.clear();
        for (CORBA::ULong i = 0; i < modules->length(); ++i)
            host.modules.push_back(modules[i].in());
        RTC::ComponentStateSeq_var components = control->list();
        host.components.clear();
        for (CORBA::ULong i = 0; i < components->length(); ++i) {
            const RTC::ComponentState& c = components[i];
            DumpedComponent d;
            d.instance = c.name.in();
            d.type = c.type.in();
            d.state = c.state.in();
            d.rateHz = c.rate_hz;
            for (CORBA::ULong p = 0; p < c.ports.length(); ++p) {
                const RTC::PortState& port = c.ports[p];
                // Connections are kept at their out-port, the end a `connect` line starts from.
                if (port.direction != RTC::PORT_OUT) continue;
                for (CORBA::ULong k = 0; k < port.connections.length(); ++k) {
                    // The policy starts at its default and goes back to it when the words do not
                    // parse, so nothing from a failed parse reaches the file.
                    DumpedConnection connection{port.name.in(), port.connections[k].peer.in(), {}};
                    // In-process connections show no policy: theirs applies to nothing.
                    if (!parsePolicyWords(port.connections[k].policy.in(), &connection.policy))
                        connection.policy = ConnectPolicy{};
                    d.connections.push_back(connection);
                }
            }
            std::vector<ServiceSnapshot> services;
            for (CORBA::ULong k = 0; k < c.services.length(); ++k)
                services.push_back({c.services[k].name.in(), c.services[k].type.in()});
            d.settings = readSettings(session, {address, d.instance, ""}, services);
            host.components.push_back(d);
        }
    });
    std::sort(
        host.components.begin(), host.components.end(),
        [](const DumpedComponent& a, const DumpedComponent& b) {
            // Names such as "halmir1" and "halmir01" give the same pair; the full name then
            // decides, so the order is the same on every run.
            return nameOrder(a.instance) < nameOrder(b.instance) ||
                   (nameOrder(a.instance) == nameOrder(b.instance) && a.instance < b.instance);
        });
    return host;
}

// Keeps references to the hosts and the stream, so both must outlive the writer.
class DumpWriter {
  public:
    DumpWriter(const std::vector<DumpedHost>& hosts, std::ostream& out)
        : m_hosts(hosts), m_out(out) {
        for (const auto& h : hosts) {
            // Peers may name a host by its identity or by the address it was reached at, so both
            // lead to its name. The identity is assigned and the address only added if absent:
            // where one host's address equals another's identity, the identity wins in either
            // order.
            m_names[h.identity] = h.declared.name;
            m_names.emplace(h.declared.address, h.declared.name);
        }
    }

    void write() {
        std::string from;
        for (const auto& h : m_hosts)
            from += (from.empty() ? "" : ", ") + h.declared.name + " " + h.declared.address;
        m_out << "# compctl dump taken " << utcNow() << " from " << from << "\n";
        for (const auto& h : m_hosts) {
            m_out << "host " << h.declared.name << " " << h.declared.address;
            // The run part is the one declared in the wiring file. The program name the host
            // itself gave is used for making an alias, not here.
            if (!h.declared.program.empty()) {
                m_out << " run " << h.declared.program;
                for (const auto& a : h.declared.args) m_out << " " << a;
            }
            m_out << "\n";
        }
        section();
        for (const auto& h : m_hosts)
            for (const auto& m : h.modules) m_out << "load " << h.declared.name << "/" << m << "\n";
        section();
        for (const auto& h : m_hosts)
            for (const auto& c : h.components)
                m_out << "create " << h.declared.name << "/" << c.type << " as " << c.instance
                      << "\n";
        // Connections wait until the components of all hosts are created, because a peer may live
        // on a host listed later.
        section();
        for (const auto& h : m_hosts)
            for (const auto& c : h.components) connections(h, c);
        section();
        for (const auto& h : m_hosts) {
            for (const auto& c : h.components) {
                const std::string name = h.declared.name + "/" + c.instance;
                m_out << settingCommand(Verb::Rate, name, {c.rateHz}) << "\n";
                for (const auto& s : c.settings)
                    m_out << settingCommand(s.verb, name, s.values) << "\n";
            }
        }
        // Frame control and solvers act on what the others measure: last.
        for (const bool control : {false, true}) {
            // Each pass gathers one line across all hosts: first the active components that are
            // neither brisko nor solver, then those that are. With halmir0 and brisko0 active on
            // host a, this writes "activate a/halmir0" and then "activate a/brisko0". A pass that
            // finds none writes nothing, not even the blank line.
            std::string line;
            for (const auto& h : m_hosts)
                for (const auto& c : h.components)
                    if (c.state == "active" &&
                        (c.type == "brisko" || c.type == "solver") == control)
                        line += " " + h.declared.name + "/" + c.instance;
            if (!line.empty()) {
                section();
                m_out << "activate" << line << "\n";
            }
        }
    }

  private:
    void section() { m_out << "\n"; }

    void connections(const DumpedHost& h, const DumpedComponent& c) {
        for (const auto& connection : c.connections) {
            const std::string peer = peerWords(h, connection.peer);
            // A peer that is no component's port cannot be recreated from a file, so its
            // connection is left out.
            if (peer.empty()) continue;
            m_out << "connect " << h.declared.name << "/" << c.instance << "." << connection.port
                  << " " << peer << connectOptions(connection.policy) << "\n";
        }
    }

    // The in-port of a connection as the file names it: NAME/inst.port, or
    // H:P/inst.port on a host that is not dumped; empty for a peer that is
    // no component's port (a tool's subscription).
    std::string peerWords(const DumpedHost& h, const std::string& peer) const {
        // With H:P known as "arm", "corbaloc::H:P/kelda0.th" becomes "arm/kelda0.th": the part
        // from the slash on is kept as it is. An unknown host keeps its address, and a peer
        // without a slash names no port and gives "".
        if (peer.compare(0, CORBALOC.size(), CORBALOC) == 0) {
            const auto slash = peer.find('/', CORBALOC.size());
            if (slash == std::string::npos) return "";
            const std::string host = peer.substr(CORBALOC.size(), slash - CORBALOC.size());
            const auto named = m_names.find(host);
            return (named != m_names.end() ? named->second : host) + peer.substr(slash);
        }
        // Without a dot this takes the whole string, which could match an instance by chance; the
        // return below therefore asks for a dot as well.
        const std::string instance = peer.substr(0, peer.find('.'));
        const bool component =
            std::any_of(h.components.begin(), h.components.end(),
                        [&](const DumpedComponent& c) { return c.instance == instance; });
        return component && peer.find('.') != std::string::npos ? h.declared.name + "/" + peer : "";
    }

    const std::vector<DumpedHost>& m_hosts;
    std::ostream& m_out;
    std::map<std::string, std::string> m_names;  // identity or address -> host name
};

}  // namespace

std::string aliasForProgram(const std::string& program, const std::set<std::string>& taken) {
    std::string base =
        program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
    // Replacing character by character keeps the length: "halmir.bin" becomes "halmir_bin".
    for (char& ch : base)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '-') ch = '_';
    // Reached for an empty program name or one that ends in '/'.
    if (base.empty()) base = "host";
    if (!taken.count(base)) return base;
    // Ends because `taken` is finite: with "comphost" and "comphost2" taken, the result is
    // "comphost3".
    for (int n = 2;; ++n)
        if (!taken.count(base + std::to_string(n))) return base + std::to_string(n);
}

int runDump(Session& session, const Command& command, const std::string& defaultHost,
            std::ostream& out, std::ostream& err) {
    std::vector<DeclaredHost> hosts;
    // Addresses are compared as text and the first entry stays, so a --host that repeats a host of
    // the file adds nothing and the file's name and run part are kept.
    auto known = [&](const std::string& address) {
        return std::any_of(hosts.begin(), hosts.end(),
                           [&](const DeclaredHost& h) { return h.address == address; });
    };
    if (!command.file.empty()) {
        Wiring wiring;
        std::string error;
        if (!loadWiring(command.file, command.hostAliases, &wiring, &error)) {
            err << "compctl: " << error << "\n";
            return 2;
        }
        for (const auto& h : declaredState(wiring, defaultHost).hosts) {
            if (known(h.address)) continue;
            hosts.push_back(h);
            // A host the file names only by its address gets a name below.
            if (!isHostAliasName(h.name)) hosts.back().name.clear();
        }
    }
    for (const auto& address : command.stopHosts)
        if (!known(address)) hosts.push_back({"", address, "", {}, 0});
    // The default host is used only when neither the file nor --host gave one.
    if (hosts.empty()) hosts.push_back({"", defaultHost, "", {}, 0});

    std::vector<DumpedHost> dumped;
    try {
        for (const auto& h : hosts) dumped.push_back(readHost(session, h));
    } catch (const Failure& f) {
        err << "compctl: dump: " << f.what() << "\n";
        return 1;
    }
    // All names from the file are reserved before any alias is made. Otherwise a nameless host
    // running comphost could take "comphost" from a later host that the file calls so; this way it
    // becomes "comphost2".
    std::set<std::string> taken;
    for (const auto& h : dumped)
        if (!h.declared.name.empty()) taken.insert(h.declared.name);
    for (auto& h : dumped) {
        if (!h.declared.name.empty()) continue;
        h.declared.name = aliasForProgram(h.program, taken);
        // Reserved at once, so the next host running the same program gets a number.
        taken.insert(h.declared.name);
    }
    DumpWriter(dumped, out).write();
    return 0;
}

}  // namespace compctl
