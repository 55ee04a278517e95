// Caps the connections one peer address may hold open to this process at
// once: a new connection beyond the cap is closed as soon as it is accepted,
// so one address cannot take all of a host's connections and threads while
// clients on other addresses are still served.
#pragma once

#include <string>

namespace RTC {
namespace detail {

// The cap when nothing else is said.
constexpr int DEFAULT_MAX_PEER_CONNECTIONS = 64;

// Installs the check into the ORB's accept path with `cap` connections per
// peer address (0: no cap), right after the ORB is created; removes it again
// before the ORB is destroyed.
void capPeerConnections(int cap);
void stopCappingPeerConnections();

// The address part of an ORB address "giop:tcp:HOST:PORT" (HOST), or the
// whole text when it has no port.
std::string peerHost(const std::string& orbAddress);

}  // namespace detail
}  // namespace RTC
