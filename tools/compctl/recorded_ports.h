// How recorded streams name ports and their types, shared by `record` and
// `play`: a stream's topic is the port as its host names it ("kelda0.frame"),
// its host the host's URL (corbaloc::H:P), its type the short name of the
// sample type ("TimedDoubleSeq") that the runtime gives as a repository id.
#pragma once

#include <string>

#include "address.h"

namespace compctl {

// "IDL:RTC/TimedDoubleSeq:1.0" -> "TimedDoubleSeq"; other text unchanged.
std::string shortTypeName(const std::string& repositoryId);

// The address of a connection's peer as the host `host` lists it:
// "inst.port" (on that host) or "corbaloc::H:P/inst.port". False if it is
// neither.
bool peerAddress(const std::string& host, const std::string& peer, Address* out);

// "corbaloc::H:P" -> "H:P"; other text unchanged.
std::string hostOfUrl(const std::string& url);

}  // namespace compctl
