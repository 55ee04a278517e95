// One parsed compctl command, from the command line or a line of a wiring
// file. Which fields a verb uses is stated beside each field.
#pragma once

#include <rtc/ConnectionPolicy.h>

#include <string>
#include <utility>
#include <vector>

#include "address.h"

namespace compctl {

enum class Verb {
    List,             // host
    Load,             // targets[0]: module name
    Create,           // targets[0]: type id; instance: the expected name, or empty
    Delete,           // targets[0]
    Connect,          // targets[0]: out-port, targets[1]: in-port; policy
    Disconnect,       // targets[0]: out-port, targets[1]: in-port
    Activate,         // targets: one or more components
    Deactivate,       // "
    Reset,            // "
    Rate,             // targets[0]; values[0]: Hz
    Shutdown,         // host
    Write,            // targets[0]: in-port; values
    Echo,             // targets[0]: out-port; count, waitS
    SetTool,          // targets[0]; values: 12 (frame)
    SetTrans,         // targets[0]; values: 12 (frame)
    SetParam,         // targets[0]; values: gain, max speed, rotation weight
    SolverParam,      // targets[0]; values: damping floor, singular region, max speed, length scale
    SolverRest,       // targets[0]; values: 7 joint angles, then the weight
    SolverTaskFrame,  // targets[0]; values: 12 (frame)
    Get,              // targets[0]: every setting of the component, as set commands
    Ref,              // targets[0]: in-port; ref
    Stop,             // stopHosts, file
    Apply,            // file
    Up,               // file; logDir, hangMs: start, apply and keep the file's system running
    Down,             // file: stop the arm, then shut the file's hosts down
    Status,           // file: the file's system against the hosts' state
    View,             // file or stopHosts; http, root: serve the view of the hosts' ports
    Info,             // file: what a recording holds, read without any host
    Record,           // recording; targets: out-ports; allPorts, durationS, file, hostAliases
    Play,             // recording; rate, loop, only, map
    Dump,             // stopHosts, file: the running system as a wiring file
};

// How a connection to another process's in-port behaves (the runtime's
// RTC::ConnectionPolicy in the tool's own terms), the runtime's default
// unless the command says otherwise.
struct ConnectPolicy {
    bool sync = RTC::defaultConnectionPolicy().mode == RTC::SEND_SYNC;
    unsigned long queue = RTC::defaultConnectionPolicy().queue_length;
    bool keepOldest = RTC::defaultConnectionPolicy().on_full == RTC::KEEP_OLDEST;
    unsigned long timeoutMs = RTC::defaultConnectionPolicy().timeout_ms;
    bool operator==(const ConnectPolicy& o) const {
        return sync == o.sync && queue == o.queue && keepOldest == o.keepOldest &&
               timeoutMs == o.timeoutMs;
    }
};

// A reference frame in engineering terms (`ref`).
struct RefSpec {
    enum class Rotation { None, Abc, AxisAngle };
    double xyz[3] = {0, 0, 0};
    Rotation rotation = Rotation::None;
    double abc[3] = {0, 0, 0};   // Rotation::Abc
    double axis[3] = {0, 0, 0};  // Rotation::AxisAngle
    double angle = 0;            // Rotation::AxisAngle
    bool relative = false;
    bool haveFrom = false;
    Address from;  // the out-port giving the current pose, when haveFrom
};

struct Command {
    Verb verb = Verb::List;
    std::string host;  // List, Shutdown
    std::vector<Address> targets;
    std::string instance;  // Create: the instance name the wiring expects
    std::vector<double> values;
    ConnectPolicy policy;
    unsigned long count = 0;   // Echo: 0 = until interrupted
    unsigned long waitS = 10;  // Echo: the longest wait for a sample, in seconds
    RefSpec ref;
    std::vector<std::string> stopHosts;   // Stop, View, Dump: hosts given with --host
    std::string file;                     // Stop/Dump --file, Apply, View, Info: the recording
    HostAliases hostAliases;              // Stop --file, Apply, Up, Down, Status: addresses
                                          // replacing the file's
    std::string logDir;                   // Up: folder of the hosts' logs and pid files
    unsigned long hangMs = 0;             // Up: silence after which a host is hung (0: default)
    std::string http = "127.0.0.1:8080";  // View: ADDRESS:PORT to listen on
    std::string root;                     // View: folder of the served files (empty: default)
    std::string recording;                // Record, Play: the recording's file
    bool allPorts = false;                // Record --all: every out-port of the hosts
    double durationS = 0;                 // Record --duration (0: until stopped)
    double rate = 1;                      // Play --rate
    bool loop = false;                    // Play --loop
    std::vector<std::string> only;        // Play --only: recorded ports ("INST.PORT")
    std::vector<std::pair<std::string, Address>> map;  // Play --map: recorded port -> in-port
};

// The policy as the runtime takes it.
RTC::ConnectionPolicy toRuntimePolicy(const ConnectPolicy& policy);

// The command word of a verb ("set-tool", ...).
const char* verbName(Verb verb);

// Gives every target without a host the host `defaultHost` (also a ref's
// --from, and the host of list and shutdown).
void resolveHosts(Command* command, const std::string& defaultHost);

}  // namespace compctl
