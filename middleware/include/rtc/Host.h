// runHost: the main() of a host program, so that every host starts, reports
// errors and announces itself the same way.
//
//   int main(int argc, char** argv) {
//       return RTC::runHost(argc, argv, MyModuleInit, RTC::StartFailure::KeepRunning);
//   }
//
// It reads the runtime's command line (see rtc/Manager.h; a bad one exits 2),
// calls `init` (may be null) to register and create the program's own
// components, then does what --load, --create and --activate ask. Each thing
// that fails says so in one line on stderr; what happens next is `onFailure`.
// Once ready it prints
//   "<program>: ready at corbaloc::HOST:PORT (components: a0 b0)"
// and runs until shutdown (SIGINT, SIGTERM, SIGHUP), then returns 0. A
// shutdown asked for during start-up cuts it short: no ready line, and 0 is
// returned whatever `onFailure` says.
#pragma once

#include <rtc/Manager.h>

namespace RTC {

// What a host does when a module, a component or an activation asked for at
// start-up cannot be had.
enum class StartFailure {
    // Gets ready all the same, listing the components that exist, and runs
    // until shutdown (exit status 0): a program that is a component in its
    // own right stays useful.
    KeepRunning,
    // Shuts down without a ready line; runHost returns 1: a host that is
    // only what its command line asks for is of no use without it.
    Exit,
};

int runHost(int argc, char** argv, ModuleInitProc init, StartFailure onFailure);

}  // namespace RTC
