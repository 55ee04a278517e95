// Wiring files: one compctl command per line, `#` starts a comment, blank
// lines are ignored, and `host NAME H:P` defines an alias that later lines
// use as NAME/INST.PORT; `host NAME H:P run PROGRAM ARGS...` also says how
// to start that host (`compctl up`: it is started with `--endpoint H:P`
// added, so the run part gives no --endpoint of its own). A create must say the instance it expects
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

// A `host` line: the alias, its address (the caller's override if any) and,
// when it has a run part, how to start it.
struct DeclaredHost {
    std::string name;
    std::string address;            // "H:P"
    std::string program;            // empty: the host is not started by compctl
    std::vector<std::string> args;  // after the program, without --endpoint
    int line = 0;
};

struct Wiring {
    std::vector<WiringStep> steps;   // hosts left empty where the file gives none
    std::vector<std::string> hosts;  // every host the file names (aliases and H:P), once each
    bool usesDefaultHost = false;    // some name has no host
    std::vector<DeclaredHost> declaredHosts;  // the `host` lines, in file order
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
