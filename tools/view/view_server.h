// The view server: one HTTP port that serves the files of a folder (the
// operator's page) and speaks the Foxglove WebSocket protocol
// (subprotocol foxglove.websocket.v1) at "/" for the ports of the given
// hosts. Every out-port of their components is one channel, topic
// "INST.PORT" ("H:P/INST.PORT" for a name two hosts share), JSON encoding,
// re-advertised as components come and go (the hosts are listed every
// `rescan`). A port's samples come from one subscription on its host's
// control object (a PortPuller), opened when a first client subscribes and
// ended when the last one leaves; each client has a sender thread of its own
// and keeps only the newest waiting sample per subscription, so a slow
// client gets fewer samples and never holds up the others.
//
// HTTP and WebSocket framing are CivetWeb's; a WebSocket connection holds one
// of its worker threads for its whole life.
#pragma once

#include <omniORB4/CORBA.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace view {

struct ViewOptions {
    std::string http = "127.0.0.1:8080";  // ADDRESS:PORT to listen on; port 0: any free one
    std::string root;                     // folder of the served files
    std::vector<std::string> hosts;       // "H:P" of every host shown
    unsigned long timeoutMs = 2000;       // every call to a host
    std::chrono::milliseconds rescan{1000};
    std::chrono::milliseconds probeWait{300};  // wait for a new port's first sample (its length)
};

struct ViewStats {
    std::size_t clients = 0;
    std::size_t pullers = 0;    // ports being pulled
    std::size_t channels = 0;   // advertised
    std::uint64_t dropped = 0;  // samples replaced before a slow client took them
};

class ViewServer {
  public:
    // Listens at once (throws compctl::Failure with one sentence when it
    // cannot); a non-loopback address is warned about on `err`. `orb` must
    // outlive the server.
    ViewServer(CORBA::ORB_ptr orb, ViewOptions options, std::ostream& err);
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // The port it listens on.
    int port() const;
    ViewStats stats() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

// True for 127.x.x.x, localhost and ::1.
bool isLoopbackAddress(const std::string& host);

}  // namespace view
