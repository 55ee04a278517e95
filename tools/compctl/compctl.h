// compctl as a function: parse the words after the program name, run the
// command, print results on `out` and errors on `err` (one sentence each).
// Returns the exit status: 0 done, 1 an operation failed, 2 bad command line.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace compctl {

int runCompctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace compctl
