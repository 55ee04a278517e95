// Guards what a new connection may hold before the ORB serves it, in the
// ORB's accept path:
// - one peer address may hold at most `maxPeerConnections` connections open
//   at once; a new one beyond is closed as soon as it is accepted, so one
//   address cannot take all of a host's connections and threads;
// - a connection must deliver its first request complete (over TLS: the
//   first record of its handshake) within `requestDeadline`, else it is
//   closed. A connection that sent part of a message and then nothing would
//   otherwise hold the thread that reads it for as long as the peer keeps it
//   open (the ORB has no time-out for an incomplete first fragment). The
//   rest of a TLS handshake is bounded by the ORB's TLS accept time-out,
//   set to the same deadline (host/OrbEndpoint.cpp).
//
// The ORB runs the check in the connection's own thread while it has a
// thread per connection (before any byte has arrived), and in one of its
// pool's threads at the connection's first bytes once it serves from the
// pool. There a request still incomplete is waited for only while few other
// connections are being waited for (MAX_POOL_WAITERS); beyond, it is closed
// at once, so a crowd of stalled connections cannot take the pool's threads
// from good calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace RTC {
namespace detail {

struct ConnectionLimits {
    // Connections one peer address may hold open at once (0: no cap).
    int maxPeerConnections = 64;
    // Time a new connection has to deliver its first request complete.
    std::chrono::milliseconds requestDeadline{2000};
};

// Pool threads that may wait at once for the rest of a first request.
constexpr int MAX_POOL_WAITERS = 8;

// Installs the guard into the ORB's accept path right after the ORB is
// created; removes it again before the ORB is destroyed, after waking its
// waits and waiting until the ORB has closed every connection it looked at
// (their sockets shut down first), so no ORB thread is still on its way out
// of one when the ORB goes.
void guardConnections(const ConnectionLimits& limits);
void stopGuardingConnections();

// The address part of an ORB address "giop:tcp:HOST:PORT" (HOST), or the
// whole text when it has no port.
std::string peerHost(const std::string& orbAddress);

// How many bytes of `bytes` (the first `length` bytes a client sent) make its
// first message, up to `limit`: 0 when that cannot be told yet (fewer than
// 12 bytes) and `length` when they are not a GIOP message (the ORB refuses
// those itself).
std::size_t firstMessageBytes(const unsigned char* bytes, std::size_t length, std::size_t limit);

// The same for a TLS connection: the bytes of its first record (the client's
// hello, at most 5 + 65535).
std::size_t firstTlsRecordBytes(const unsigned char* bytes, std::size_t length);

}  // namespace detail
}  // namespace RTC
