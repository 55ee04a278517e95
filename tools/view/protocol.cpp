/*
 * Builds the messages a server sends over the WebSocket and parses the text messages a client
 * sends back. Each builder returns a finished string for the caller to queue, and nothing here
 * keeps state between calls. parseClientRequest turns bad input into a ClientRequest marked
 * Malformed with a reason, so the caller can answer with statusMessage instead of catching an
 * exception.
 */
#include "protocol.h"

#include <nlohmann/json.hpp>

#include "channel_json.h"

namespace view {

using nlohmann::json;

std::string serverInfoMessage(const std::string& name, const std::string& sessionId) {
    return json{{"op", "serverInfo"},
                {"name", name},
                {"capabilities", json::array()},
                {"sessionId", sessionId}}
        .dump();
}

std::string advertiseMessage(const std::vector<Channel>& channels) {
    // Starts as an array so that an empty channel list is written as [] and not as null.
    json list = json::array();
    for (const auto& c : channels)
        list.push_back({{"id", c.id},
                        {"topic", c.topic},
                        {"encoding", "json"},
                        {"schemaName", schemaName(c)},
                        {"schema", schemaOf(c)},
                        {"schemaEncoding", "jsonschema"}});
    return json{{"op", "advertise"}, {"channels", list}}.dump();
}

std::string unadvertiseMessage(const std::vector<std::uint32_t>& channelIds) {
    return json{{"op", "unadvertise"}, {"channelIds", channelIds}}.dump();
}

std::string statusMessage(StatusLevel level, const std::string& text) {
    // dump() would throw on text that is not valid UTF-8; the replace handler writes U+FFFD in its
    // place. The -1 keeps the output on one line.
    return json{{"op", "status"}, {"level", static_cast<int>(level)}, {"message", text}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

std::string messageDataFrame(std::uint32_t subscriptionId, std::uint64_t timestampNs,
                             const std::string& payload) {
    // 1 opcode byte + 4 id bytes + 8 timestamp bytes = 13.
    std::string frame(13, '\0');
    frame[0] = 1;
    // Shifting gives the lowest byte first whatever the machine's byte order: id 258 (0x0102)
    // becomes 02 01 00 00.
    for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<char>(subscriptionId >> (8 * i));
    for (int i = 0; i < 8; ++i) frame[5 + i] = static_cast<char>(timestampNs >> (8 * i));
    frame += payload;
    return frame;
}

namespace {

bool readId(const json& value, std::uint32_t* out) {
    if (!value.is_number_integer() && !value.is_number_unsigned()) return false;
    // An unsigned value too large for long long comes out negative, so the range test below
    // rejects it too.
    const auto n = value.get<long long>();
    if (n < 0 || n > 0xffffffffLL) return false;
    *out = static_cast<std::uint32_t>(n);
    return true;
}

// Leaves `op` at its default, which is Malformed.
ClientRequest malformed(const std::string& why) {
    ClientRequest r;
    r.what = why;
    return r;
}

}  // namespace

ClientRequest parseClientRequest(const std::string& text) {
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return malformed("not a JSON object");
    const auto op = message.find("op");
    if (op == message.end() || !op->is_string()) return malformed("no \"op\" string");
    ClientRequest r;
    const std::string name = op->get<std::string>();
    if (name == "subscribe") {
        const auto subs = message.find("subscriptions");
        if (subs == message.end() || !subs->is_array())
            return malformed("subscribe without a \"subscriptions\" array");
        for (const auto& s : *subs) {
            std::uint32_t id = 0, channel = 0;
            // One bad entry rejects the whole request: malformed() returns a fresh result, so the
            // pairs collected before it are dropped.
            if (!s.is_object() || !s.contains("id") || !s.contains("channelId") ||
                !readId(s["id"], &id) || !readId(s["channelId"], &channel))
                return malformed("a subscription needs a numeric \"id\" and \"channelId\"");
            r.subscriptions.emplace_back(id, channel);
        }
        r.op = ClientRequest::Op::Subscribe;
    } else if (name == "unsubscribe") {
        const auto ids = message.find("subscriptionIds");
        if (ids == message.end() || !ids->is_array())
            return malformed("unsubscribe without a \"subscriptionIds\" array");
        for (const auto& v : *ids) {
            std::uint32_t id = 0;
            if (!readId(v, &id)) return malformed("a subscription id must be a number");
            r.subscriptionIds.push_back(id);
        }
        r.op = ClientRequest::Op::Unsubscribe;
    } else {
        r.op = ClientRequest::Op::Unsupported;
        r.what = name;
    }
    return r;
}

}  // namespace view
