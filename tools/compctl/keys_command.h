// compctl's `keys` verbs: make a system's certificate authority and issue its
// certificates (tools/keys). They need no ORB and no host.
//   keys init DIR
//   keys issue DIR NAME --role host|operator|observer [--days N]
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace compctl {

// True when `args` (the words after the program name) are a keys command.
bool isKeysCommand(const std::vector<std::string>& args);

// Runs it: 0 done, 1 refused or failed, 2 bad command line.
int runKeysCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The help text of the keys verbs.
std::string keysUsage();

}  // namespace compctl
