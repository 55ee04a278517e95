// What the kernel says about a process: resident memory, threads and open
// file descriptors, read from /proc.
#pragma once

#include <sys/types.h>

#include <string>

namespace soak {

struct ProcessStats {
    long rssKb = -1;    // VmRSS
    long threads = -1;  // Threads
    long fds = -1;      // entries of /proc/PID/fd
    bool valid() const { return rssKb >= 0 && threads >= 0 && fds >= 0; }
    std::string text() const;  // "RSS 12345 kB, 9 threads, 14 fds"
};

// The stats of `pid`, or of this process when `pid` is 0; fields it could
// not read stay -1.
ProcessStats readProcessStats(pid_t pid = 0);

}  // namespace soak
