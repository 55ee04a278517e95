// The system as the page draws it, in JSON: a host's components from its
// control object's list(), with every out-port connection's counters, its
// peer split into host and port, and a health word for the edge.
#pragma once

#include <Remote.hh>
#include <nlohmann/json.hpp>
#include <string>

namespace view {

// Health of one connection: "failing" while its last delivery failed,
// "idle" before a first sample, "stale" when the last sample is older than
// `staleS`, else "ok".
std::string connectionHealth(const RTC::ConnectionState& connection, double staleS = 1.0);

// [{name, type, state, rateHz, measuredHz, ports: [{name, direction,
// dataType, counters..., connections: [{peer, toHost, toPort, remote, policy,
// delivered, failed, dropped, rateHz, lastAgeS (null before a sample),
// lastError, health}]}]}]; `host` ("H:P") is the host of a peer named
// without one.
nlohmann::json componentsJson(const std::string& host, const RTC::ComponentStateSeq& components);

}  // namespace view
