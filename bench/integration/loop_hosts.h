// The three processes of the closed loop as children of this one (each dies
// with it), and what the benchmark reads of them: the counters of their
// connections, from their control objects.
#pragma once

#include <rtc/RTC.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/common/host.h"

class LoopHosts {
  public:
    // Starts the simulator host (comphost), frame control (briskoComp) and
    // the solver host (comphost), each on a port the system picks; with a
    // `keysDir`, each with its own key there (named "sim", "ctrl", "dls").
    // False with *error if one did not get ready.
    bool start(std::string* error, const std::string& keysDir = "");
    // "127.0.0.1:PORT" of "sim", "ctrl" or "dls".
    std::string address(const std::string& name) const;
    // The process ids of the three hosts.
    std::vector<pid_t> pids() const;

  private:
    std::map<std::string, std::unique_ptr<probe::ChildHost>> m_hosts;
};

// Counters of one connection of an out-port, or of the port itself (`peer`
// empty: samples a newer one replaced before they were sent).
struct ConnectionCounts {
    std::string host, outPort, peer, policy;
    bool remote = false;
    unsigned long long delivered = 0, failed = 0, dropped = 0;
};

// Every out-port connection of the host at `address` ("H:P"), plus one line
// per out-port that has connections; empty with *error if the host cannot be
// asked.
std::vector<ConnectionCounts> readConnections(CORBA::ORB_ptr orb, const std::string& name,
                                              const std::string& address, std::string* error);

// `after` minus `before`, matched by host, port and peer.
std::vector<ConnectionCounts> countsBetween(const std::vector<ConnectionCounts>& before,
                                            const std::vector<ConnectionCounts>& after);
