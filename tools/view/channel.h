// One channel of the view: an out-port of a host, as the Foxglove WebSocket
// protocol advertises it (topic "INST.PORT", JSON encoding, a JSON schema).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace view {

struct Channel {
    std::uint32_t id = 0;
    std::string host;      // "H:P" of the host that holds the port
    std::string port;      // "inst.port" on that host
    std::string topic;     // as advertised: "inst.port", or "H:P/inst.port" when two hosts
                           // have a port of that name
    std::string dataType;  // the port's repository id, e.g. "IDL:RTC/TimedDoubleSeq:1.0"
    std::optional<std::size_t> length;  // a sequence's length, once a sample showed it

    bool isLong() const;
    // What identifies a channel: a port whose type or length changes is another
    // channel (another schema), so it gets another id.
    bool sameAs(const Channel& other) const {
        return host == other.host && port == other.port && topic == other.topic &&
               dataType == other.dataType && length == other.length;
    }
};

}  // namespace view
