// `compctl up` as a library call: starts the wiring's hosts that do not
// answer, applies the wiring, and keeps it true until `stop` is set. A host
// that exits, hangs (no answer for `hangMs`: killed with SIGKILL when its pid
// is known) or answers as a new process (its identity changed) or without
// part of what the wiring gives it (a setting that reads back different
// counts) is started again if it has a run part,
// and restored (declared_state.h: the arm stopped first, then modules,
// components, settings, connections, and activation in a safe order). One
// line per event on `out`. Hosts run in sessions of their own: they keep
// running when the supervisor ends.
#pragma once

#include <omniORB4/CORBA.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>

#include "wiring.h"

namespace compctl {

struct SuperviseOptions {
    std::string defaultHost = "127.0.0.1:2810";  // of names without a host
    std::string programDir;  // where run programs are looked up first; "": beside this program
    std::string logDir;      // hosts' logs and pid files; "": defaultLogDir()
    // The system's keys folder: each host started gets `--keys keysDir --as
    // NAME` (its line's name), whose certificate must be there; "": no keys.
    std::string keysDir;
    unsigned long callTimeoutMs = 2000;  // each call of a restore
    unsigned long probeTimeoutMs = 500;  // each look at a host
    unsigned long periodMs = 100;        // between looks at the hosts
    unsigned long hangMs = 2000;         // silence after which a host is hung
    unsigned long startGraceMs = 10000;  // a started host's time to answer first
    unsigned long checkMs = 1000;        // between comparisons with the wiring
    unsigned long wellAfterMs = 10000;   // a host well this long has its back-off reset
    // Called with every event line (also written to `out`), on the
    // supervisor's thread.
    std::function<void(const std::string&)> onEvent;
};

// Runs until `stop` is true (checked every periodMs). 0 then; 2 when the
// wiring's programs cannot be found, a host to start has no key in keysDir,
// or the log folder cannot be made (before anything was started). `name` names the wiring in
// messages.
int superviseWiring(CORBA::ORB_ptr orb, const Wiring& wiring, const std::string& name,
                    const SuperviseOptions& options, std::ostream& out, std::ostream& err,
                    const std::atomic<bool>& stop);

// The wait before the n-th start in a row of a host (n >= 1): 100 ms,
// doubling, at most 5 s.
double backoffSeconds(int starts);

}  // namespace compctl
