// Who may use the view server. Its actions move a robot arm, and any web page
// open in the operator's browser can send requests to 127.0.0.1 (cross-site
// requests) or reach it under a name of its own (DNS rebinding). So:
// - every request must name the server as it listens in its Host header
//   (a page reached under another name is refused);
// - an action must be a POST whose Origin is the server itself and which
//   carries the server's token, a random value only the served page knows
//   (it is written into index.html when that is served, and a page of
//   another origin cannot read it).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace view {

struct RequestFacts {
    std::string method;
    std::optional<std::string> host;    // the Host header
    std::optional<std::string> origin;  // the Origin header
    std::optional<std::string> token;   // the X-Armctl-Token header
};

class RequestGuard {
  public:
    // `listening` is "ADDRESS:PORT" as the server listens (port resolved);
    // `token` the server's secret.
    RequestGuard(const std::string& listening, std::string token);

    // The Host header names this server: its address and port, or for a
    // loopback address also localhost; for a wildcard address (0.0.0.0, ::)
    // any numeric address with the port (a name could be rebound). Empty if
    // allowed, else the reason in one sentence.
    std::string refuseHost(const RequestFacts& request) const;
    // refuseHost, then the rules for an action.
    std::string refuseAction(const RequestFacts& request) const;

    const std::string& token() const { return m_token; }

  private:
    std::vector<std::string> m_allowedHosts;
    std::string m_port;
    bool m_anyNumeric = false;
    std::string m_token;
};

// 32 random hex digits from the system's random source.
std::string newToken();

}  // namespace view
