// The commands that act on running hosts. Each throws Failure with one
// sentence when something fails; results go to `out`.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "command.h"
#include "lurix.h"
#include "session.h"
#include "system_state.h"

namespace compctl {

// One command of the verbs that act on one host or port (all but stop and
// apply), hosts resolved.
void runOperation(Session& session, const Command& command, std::ostream& out);

// `ref`: the frame of the command's reference (relative to the pose now for
// --relative), written into its in-port and returned.
FRAME writeReference(Session& session, const Command& command);

// The state of one host, for apply and stop.
HostSnapshot takeSnapshot(Session& session, const std::string& host);

// One sample into an in-port: put_doubles or put_long by the port's data
// type, connection 0, seq 0. A 12-value write into a frame port must hold a
// rotation.
void writeSample(Session& session, const Address& port, const std::vector<double>& values);

// `echo`: prints samples of an out-port until `count` (0: no limit) or
// `stop` becomes true; unsubscribes on the way out. With `waitS` (0: no
// limit), a Failure once no sample came for that many seconds: a port may
// publish only when its value changes, and the operator is told so.
void echoPort(Session& session, const Address& port, unsigned long count, std::ostream& out,
              const std::atomic<bool>& stop, unsigned long waitS = 0);
// The same until `count` or SIGINT/SIGTERM (handled only meanwhile).
void echoUntilSignal(Session& session, const Address& port, unsigned long count,
                     unsigned long waitS, std::ostream& out);

// Ends a subscription on the way out of a failure: a second failure here
// must not hide the first, so it is ignored.
void unsubscribeQuietly(RTC::Control_ptr control, CORBA::ULong subscription);

// The newest sample of an out-port (waiting up to the time-out for one).
std::vector<double> pullOne(Session& session, const Address& port);

}  // namespace compctl
