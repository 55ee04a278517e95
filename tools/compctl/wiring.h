// Wiring files: one compctl command per line, `#` starts a comment, blank
// lines are ignored, and `host NAME H:P` defines an alias that later lines
// use as NAME/INST.PORT. A create must say the instance it expects
// (`create kelda as kelda0`) so that a re-applied file can tell it exists.
#pragma once

#include <string>
#include <vector>

#include "command.h"

namespace compctl {

struct WiringStep {
    int line;  // 1-based
    Command command;
};

struct Wiring {
    std::vector<WiringStep> steps;   // hosts left empty where the file gives none
    std::vector<std::string> hosts;  // every host the file names (aliases and H:P), once each
    bool usesDefaultHost = false;    // some name has no host
};

// Parses the whole text; on the first bad line false with
// "<fileName>:<line>: <sentence>" in *error.
bool parseWiring(const std::string& text, const std::string& fileName, Wiring* out,
                 std::string* error);

// Reads and parses a file.
bool loadWiring(const std::string& path, Wiring* out, std::string* error);

}  // namespace compctl
