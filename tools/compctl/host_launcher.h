// Starting host programs for `compctl up`, and finding them again: where a
// program is, a started host's own session and log file, and the pid file
// through which a later `up` adopts (or kills) a host it did not start.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "wiring.h"

namespace compctl {

// The program to run for `program`: a name with a '/' as it is; else
// programDir/NAME, then NAME in each folder of `path` (as $PATH). False with
// one sentence naming what was tried.
bool findProgram(const std::string& program, const std::string& programDir, const std::string& path,
                 std::string* found, std::string* error);

// The folder of this process's executable ("" if /proc cannot tell).
std::string ownProgramDir();

// $XDG_STATE_HOME/compctl, else $HOME/.local/state/compctl, else
// /tmp/compctl-UID.
std::string defaultLogDir();

// Creates `dir` and its parents; false with a sentence.
bool makeFolders(const std::string& dir, std::string* error);

// Starts `program` with `args` in a session of its own (so it outlives its
// starter and a Ctrl-C given to it), stdin from /dev/null, stdout and stderr
// appended to `logPath`, and this process's environment less ARMCTL_KEYS and
// ARMCTL_AS (a host never takes the operator's identity: its keys, if any,
// are in `args`). The pid, or -1 with a sentence (exec failures too).
pid_t launchHost(const std::string& program, const std::vector<std::string>& args,
                 const std::string& logPath, std::string* error);

// The last line a host wrote to its log (its last words when it exits at
// once, e.g. "cannot listen on ..."), made printable; "" if there is none.
std::string lastLogLine(const std::string& logPath);

void writePidFile(const std::string& path, pid_t pid);
// The pid in the file, or -1.
pid_t readPidFile(const std::string& path);

// The arguments `up` starts a declared host with: its own, then
// `--endpoint H:P` of its line, then with a keys folder `--keys DIR --as
// NAME`, NAME being the host line's name.
std::vector<std::string> launchArguments(const DeclaredHost& host, const std::string& keysDir = "");

// Whether `keysDir` holds the certificate and key of each host of `hosts`
// that has a run part; false with one sentence naming the first one missing.
bool hostKeysPresent(const std::vector<DeclaredHost>& hosts, const std::string& keysDir,
                     std::string* error);

// The process of a host `up` started, from its pid file in `logDir`, if it
// still runs that host's program with exactly those arguments; -1 otherwise
// (also for a host without a run part, or a program not found).
pid_t runningHostPid(const DeclaredHost& host, const std::string& logDir,
                     const std::string& programDir, const std::string& keysDir = "");

// Whether process `pid` is running `program` (its executable is that file).
bool runsProgram(pid_t pid, const std::string& program);

// Whether process `pid` is running `program` with exactly `args` after its
// name: the host launchHost(program, args) started, not the same program
// serving another address (a pid file that names a process compctl did not
// start for this host must never get that process killed).
bool runsHost(pid_t pid, const std::string& program, const std::vector<std::string>& args);

}  // namespace compctl
