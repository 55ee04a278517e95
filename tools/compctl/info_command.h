// `compctl info FILE`: a recording's summary, printed without any host.
#pragma once

#include <ostream>

#include "command.h"

namespace compctl {

// Prints what the recording holds; a file that is not a finished recording
// is one sentence on `err` and exit status 1.
int runInfo(const Command& command, std::ostream& out, std::ostream& err);

}  // namespace compctl
