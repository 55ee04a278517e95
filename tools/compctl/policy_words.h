// A connection's policy as its host shows it in words ("async, queue 8,
// keep newest, 500 ms", "sync, 500 ms"), read back into compctl's terms, and
// the connect options that give it.
#pragma once

#include <string>

#include "command.h"

namespace compctl {

// False for words that are no policy (a connection in the host's own
// process shows "in process": its policy applies to nothing).
bool parsePolicyWords(const std::string& words, ConnectPolicy* out);

// The connect options for `policy` that differ from the default (" --sync
// --timeout-ms 100"; empty for the default). An async connection's queue and
// what it keeps when full; a sync one has neither.
std::string connectOptions(const ConnectPolicy& policy);

}  // namespace compctl
