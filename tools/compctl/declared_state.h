// What a wiring file declares the system to be, compared with what runs, and
// how one host that lost its part is put back. Plain data and pure
// functions: `status` prints the comparison, `up` acts on it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "apply_plan.h"
#include "system_state.h"
#include "wiring.h"

namespace compctl {

struct DeclaredComponent {
    Address component;  // host and instance
    std::string type;
    int line;
};

struct DeclaredConnection {
    Address out, in;
    int line;
};

// A step that sets something of a component: a service setting or a rate,
// compared through the reads (setting_match.h; the last of one verb and
// component counts), or a written sample, which cannot be read back and is
// done again whenever its component is new.
struct DeclaredSetting {
    Command command;
    int line;
};

struct DeclaredState {
    std::vector<DeclaredHost> hosts;  // every host the file uses, by its address
    std::vector<std::pair<std::string, std::string>> modules;  // host, module
    std::vector<DeclaredComponent> components;
    std::vector<DeclaredConnection> connections;
    std::vector<DeclaredSetting> settings;
    std::vector<Address> active;  // components the file activates (and leaves active)
};

// The file's steps folded into the state they leave (hosts resolved against
// `defaultHost`; a host named by address alone, or the default one, is
// declared without a way to start it).
DeclaredState declaredState(const Wiring& wiring, const std::string& defaultHost);

// True for the verbs whose effect is a setting (DeclaredSetting).
bool isSetting(Verb verb);

// A host as the supervisor or `status` found it.
struct HostObservation {
    bool answers = false;
    std::string startId;  // the host's identity, when it answers
    std::string why;      // why it does not answer
};
using Observations = std::map<std::string, HostObservation>;  // by "H:P"

// One line of the comparison.
struct Finding {
    enum class Kind { Host, Module, Component, Setting, Connection, Activation };
    Kind kind;
    std::string host;     // where it lives: a connection on its out-port's host
    std::string subject;  // e.g. "kelda0", "kelda0.frame -> ctrl/brisko0.cur_frm"
    std::string actual;   // what was found, in words
    bool differs;
    int line;               // of the file; 0 for a host without a `host` line
    std::string otherHost;  // a connection's in-port host; empty for the other kinds
};

// Declared against actual, in the file's order of kinds: hosts, modules,
// components, settings (a difference when the component reads back another
// value; a written sample, or a component whose settings `actual` does not
// hold, never is), connections, activation. Everything on a host that does
// not answer differs.
std::vector<Finding> compareDeclared(const DeclaredState& declared, const SystemSnapshot& actual,
                                     const Observations& observed);

// The hosts that answer with a difference: they lost some of what the file
// gave them (a silent host is not counted: nothing of it can be read). A missing connection into a
// host that does not answer is not counted: it cannot be made until that host's own restore, which
// makes it.
std::set<std::string> hostsThatLostState(const std::vector<Finding>& findings);

// The components active in `snapshot` (the file's or the host's own, such as
// a host program's built-in component): kept active by a restore even when
// the operator, not the file, activated them.
std::vector<Address> activeComponents(const std::string& host, const HostSnapshot& snapshot);

// How to put back one host's part. When the host holds a simulator or
// kinematics, the arm is stopped first (as `stop`, on every host that
// answers); a restore of any other host stops nothing. Then the host's
// modules, components, settings and
// connections into and out of it are restored (steps whose other end is on a
// host that does not answer are left for that host's own restore), then
// components are activated: simulators, kinematics and the rest first; frame
// control ("brisko") and solvers ("solver") last, once every simulator's "th"
// and kinematics' "frame" (waitFor) publishes again.
struct RestorePlan {
    std::vector<Address> deactivate;    // stop: active frame control and solvers
    std::vector<Address> zeroVelocity;  // stop: the simulators' "vel"
    // File order; a setting runs when it reads back different, or, when it
    // cannot be read back, only for a new component or process.
    std::vector<PlannedStep> steps;
    std::vector<Address> activateFirst;
    std::vector<Address> waitFor;  // out-ports that must publish before activateLast
    std::vector<Address> activateLast;
    // Components to keep active that the restored host does not have (yet: a
    // host program may create its own after it first answers).
    std::vector<Address> absent;
    int components = 0, connections = 0, settings = 0;  // steps that run
};

// `host` is the one to restore; `now` the state of the hosts that answer
// (`answering`); `restarted`: the host is a new process (its identity changed,
// or it was started again), so its settings are lost; `keepActive`: more
// components to activate than the file's own (what ran before the failure).
RestorePlan planRestore(const Wiring& wiring, const std::string& defaultHost,
                        const std::string& host, const SystemSnapshot& now,
                        const std::set<std::string>& answering, bool restarted,
                        const std::vector<Address>& keepActive);

// What a restore by `plan` leaves active on the hosts of `now` (the state it
// was planned on): what was active there, less what it deactivated, plus
// what it activates.
std::vector<Address> activeAfterRestore(const RestorePlan& plan, const SystemSnapshot& now);

// "1 host", "3 hosts": `n` and `noun`, plural unless n is 1.
std::string counted(long n, const std::string& noun);

// "restored 2 components, 4 connections, 1 setting".
std::string describeRestore(const RestorePlan& plan);

}  // namespace compctl
