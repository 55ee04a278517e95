// What the kernel says of a process or thread of this machine (Linux /proc):
// its scheduling state, the signals its main thread blocks, its threads. Tests use it
// to observe a moment they cannot be told of: a process stopped, a thread
// asleep in a wait, a program that has taken its signals over.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace probe {

// The state letter of /proc/<path>/stat ('R' running, 'S' asleep in a wait,
// 'T' stopped, ...), or 0 if there is no such process or thread.
inline char statState(const std::string& statPath) {
    std::ifstream stat(statPath);
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');  // the name in parentheses may hold anything
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}
inline char processState(pid_t pid) { return statState("/proc/" + std::to_string(pid) + "/stat"); }
// A thread of this process, by the id threadId() gives it.
inline char threadState(pid_t tid) {
    return statState("/proc/self/task/" + std::to_string(tid) + "/stat");
}
inline pid_t threadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The value of field `name` ("SigBlk:", "Threads:") of /proc/<pid>/status,
// or "" if there is none.
inline std::string statusField(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name, 0) == 0) return line.substr(name.size());
    return "";
}
// Whether the main thread of process `pid` blocks signal `sig`.
inline bool blocksSignal(pid_t pid, int sig) {
    const std::string mask = statusField(pid, "SigBlk:");
    return !mask.empty() && (std::stoull(mask, nullptr, 16) >> (sig - 1) & 1) != 0;
}
// The threads of process `pid`, or -1 if there is no such process.
inline int threadCount(pid_t pid) {
    const std::string n = statusField(pid, "Threads:");
    return n.empty() ? -1 : std::stoi(n);
}

}  // namespace probe
