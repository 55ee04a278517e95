// The soak checks. Each prints what it measured and returns true on PASS.
#pragma once

#include <chrono>

namespace soak {

struct SoakOptions {
    bool quick = false;  // shorter runs, for trying the program out
    // How long the remote connection is flooded (check 2).
    std::chrono::seconds floodTime() const { return std::chrono::seconds(quick ? 5 : 20); }
    // How long the three-process loop runs (check 4).
    std::chrono::seconds loopTime() const { return std::chrono::seconds(quick ? 60 : 600); }
};

// One million samples into each in-port of every component, in this process.
bool floodInPorts(const SoakOptions& options);
// A remote connection to a consumer slower than the publisher.
bool floodSlowPeer(const SoakOptions& options);
// One of two remote peers killed and restarted ten times under load.
bool restartPeer(const SoakOptions& options);
// The closed loop over three host processes, for minutes.
bool runLoop(const SoakOptions& options);

}  // namespace soak
