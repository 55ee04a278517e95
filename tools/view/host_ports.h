// What the view reads of a host through its control object: the out-ports
// its components have, and the length of a sequence port, learnt from a
// sample taken by a short subscription.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "session.h"

namespace view {

struct OutPortInfo {
    std::string port;      // "inst.port"
    std::string dataType;  // repository id
};

// Every out-port of the host's components; throws compctl::Failure when the
// host does not answer.
std::vector<OutPortInfo> listOutPorts(compctl::Session& session, const std::string& host);

// The length of one sample of each port (nothing for a port that gave no
// sample within `wait`): subscribes to them all first, so that they fill
// while the view waits, and ends every subscription before returning.
std::vector<std::optional<std::size_t>> probeLengths(compctl::Session& session,
                                                     const std::string& host,
                                                     const std::vector<std::string>& ports,
                                                     std::chrono::milliseconds wait);

}  // namespace view
