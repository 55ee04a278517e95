// Runs a command-line tool as a child process to its end and returns its exit
// status with what it wrote on stdout and stderr, kept apart.
#pragma once

#include <string>
#include <vector>

#include "spawn.h"

namespace probe {

struct ToolOutcome {
    int status = -1;  // exit status; -1 if killed (crash, or `seconds` passed)
    std::string out, err;
};

inline ToolOutcome runTool(const std::string& program, const std::vector<std::string>& args,
                           double seconds = 30.0) {
    Spawned tool(program, args, Spawned::Read::Apart);
    ToolOutcome r;
    r.status = tool.wait(seconds);  // past the deadline, killed as `tool` goes
    r.out = tool.out();
    r.err = tool.err();
    return r;
}

}  // namespace probe
