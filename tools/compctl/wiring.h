// Wiring files: one compctl command per line, `#` starts a comment, blank
// lines are ignored, and `host NAME H:P` defines an alias that later lines
// use as NAME/INST.PORT. A create must say the instance it expects
// (`create kelda as kelda0`) so that a re-applied file can tell it exists.
//
// The caller may override the file's aliases (`overrides`, NAME -> H:P): the
// file's `host NAME H:P` line then stands for the caller's address, so the
// same file serves hosts on other ports. An override of a name the file does
// not define is an error.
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
// "<fileName>:<line>: <sentence>" in *error, on an override of an alias the
// text does not define "<fileName>: <sentence>".
bool parseWiring(const std::string& text, const std::string& fileName, const HostAliases& overrides,
                 Wiring* out, std::string* error);
bool parseWiring(const std::string& text, const std::string& fileName, Wiring* out,
                 std::string* error);

// Reads and parses a file.
bool loadWiring(const std::string& path, const HostAliases& overrides, Wiring* out,
                std::string* error);
bool loadWiring(const std::string& path, Wiring* out, std::string* error);

}  // namespace compctl
