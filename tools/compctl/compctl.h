// compctl as a function: parse the words after the program name, run the
// command, print results on `out` and errors on `err` (one sentence each).
// Returns the exit status: 0 done, 1 an operation failed, 2 bad command line.
#pragma once

#include <omniORB4/CORBA.h>

#include <ostream>
#include <string>
#include <vector>

namespace compctl {

// As the compctl program runs it: with an ORB of its own for the command,
// whose connections time out after --timeout.
int runCompctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// In a process that has an ORB (a manager's getORB(), an OwnedOrb): borrows
// `orb`, which serves on afterwards.
int runCompctl(CORBA::ORB_ptr orb, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err);

}  // namespace compctl
