// The messages of the Foxglove WebSocket protocol (subprotocol
// "foxglove.websocket.v1") that the view exchanges: the server's JSON
// messages (serverInfo, advertise, unadvertise, status), its binary message
// data frame, and the client's requests the view understands (subscribe,
// unsubscribe); any other request is answered with a status.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "channel.h"

namespace view {

constexpr const char* SUBPROTOCOL = "foxglove.websocket.v1";

std::string serverInfoMessage(const std::string& name, const std::string& sessionId);
std::string advertiseMessage(const std::vector<Channel>& channels);
std::string unadvertiseMessage(const std::vector<std::uint32_t>& channelIds);
enum class StatusLevel { Info = 0, Warning = 1, Error = 2 };
std::string statusMessage(StatusLevel level, const std::string& text);

// Binary: opcode 1, the subscription id (uint32), the timestamp in ns
// (uint64), both little-endian, then the payload.
std::string messageDataFrame(std::uint32_t subscriptionId, std::uint64_t timestampNs,
                             const std::string& payload);

struct ClientRequest {
    enum class Op { Subscribe, Unsubscribe, Unsupported, Malformed };
    Op op = Op::Malformed;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> subscriptions;  // (id, channelId)
    std::vector<std::uint32_t> subscriptionIds;                          // Unsubscribe
    std::string what;  // Unsupported: the op; Malformed: why
};

// A text message from a client.
ClientRequest parseClientRequest(const std::string& text);

}  // namespace view
