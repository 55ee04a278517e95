/*
 * Builds the page's JSON from the state structures a host returns, nested as components, ports and
 * connections. The host's address is handed down to the innermost level, where it completes peers
 * named without one. Each connection also gets a health word derived from its error, stamp and
 * age.
 */
#include "graph_json.h"

namespace view {

namespace {

const std::string CORBALOC = "corbaloc::";

// "corbaloc::H:P/inst.port" -> (H:P, inst.port); "inst.port" -> (host, inst.port).
std::pair<std::string, std::string> splitPeer(const std::string& host, const std::string& peer) {
    // A peer without the prefix is on the same host and is taken whole as the port name; one
    // shorter than the prefix simply compares unequal.
    if (peer.compare(0, CORBALOC.size(), CORBALOC) != 0) return {host, peer};
    const std::string rest = peer.substr(CORBALOC.size());
    const auto slash = rest.find('/');
    // With no slash after the prefix the rest is all host, and the port stays empty.
    if (slash == std::string::npos) return {rest, ""};
    return {rest.substr(0, slash), rest.substr(slash + 1)};
}

nlohmann::json connectionJson(const std::string& host, const RTC::ConnectionState& c) {
    const auto [toHost, toPort] = splitPeer(host, c.peer.in());
    // The library makes an object of a list whose elements are all pairs starting with a string.
    // The age is null until a sample was stamped, so the page cannot take an unset age for a real
    // one.
    return {{"peer", c.peer.in()},
            {"toHost", toHost},
            {"toPort", toPort},
            {"remote", static_cast<bool>(c.remote)},
            {"policy", c.policy.in()},
            {"delivered", c.delivered},
            {"failed", c.failed},
            {"dropped", c.dropped},
            {"rateHz", c.rate_hz},
            {"lastAgeS", c.stamped ? nlohmann::json(c.last_age_s) : nlohmann::json()},
            {"lastError", c.last_error.in()},
            {"health", connectionHealth(c)}};
}

nlohmann::json portJson(const std::string& host, const RTC::PortState& p) {
    nlohmann::json port = {{"name", p.name.in()}, {"dataType", p.data_type.in()}};
    // The two directions carry different counters, and an in-port returns here without a
    // "connections" key, so readers of the JSON must not expect one.
    if (p.direction == RTC::PORT_IN) {
        port["direction"] = "in";
        port["accepted"] = p.accepted;
        port["refused"] = p.refused;
        port["stale"] = p.stale;
        port["late"] = p.late;
        return port;
    }
    port["direction"] = "out";
    port["dropped"] = p.dropped;
    port["refusedWrites"] = p.refused_writes;
    port["nonFiniteWrites"] = p.non_finite_writes;
    // Starting from an explicit array gives [] for a port without connections, where a default
    // json value would give null.
    nlohmann::json connections = nlohmann::json::array();
    for (CORBA::ULong k = 0; k < p.connections.length(); ++k)
        connections.push_back(connectionJson(host, p.connections[k]));
    port["connections"] = std::move(connections);
    return port;
}

}  // namespace

std::string connectionHealth(const RTC::ConnectionState& connection, double staleS) {
    // The order of the tests decides: an error outranks a fresh sample, and the age is read after
    // the stamped test because it means nothing before a first sample. With staleS = 1.0, an age
    // of 1.0 is still "ok" and 1.2 is "stale".
    if (connection.last_error.in()[0] != '\0') return "failing";
    if (!connection.stamped) return "idle";
    if (connection.last_age_s > staleS) return "stale";
    return "ok";
}

nlohmann::json componentsJson(const std::string& host, const RTC::ComponentStateSeq& components) {
    nlohmann::json list = nlohmann::json::array();
    for (CORBA::ULong i = 0; i < components.length(); ++i) {
        const RTC::ComponentState& c = components[i];
        nlohmann::json ports = nlohmann::json::array();
        for (CORBA::ULong p = 0; p < c.ports.length(); ++p)
            ports.push_back(portJson(host, c.ports[p]));
        list.push_back({{"name", c.name.in()},
                        {"type", c.type.in()},
                        {"state", c.state.in()},
                        {"rateHz", c.rate_hz},
                        {"measuredHz", c.measured_hz},
                        {"ports", std::move(ports)}});
    }
    return list;
}

}  // namespace view
