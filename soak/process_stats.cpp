/*
 * Reads a process's memory and thread count from its /proc status file and counts its open
 * descriptors by listing its fd folder, leaving -1 wherever something could not be read.
 */
#include "process_stats.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace soak {

namespace {

std::string procDir(pid_t pid) { return pid == 0 ? "/proc/self" : "/proc/" + std::to_string(pid); }

long countEntries(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    // -1 keeps an unreadable folder distinct from an empty one, which gives 0.
    if (!d) return -1;
    long n = 0;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    closedir(d);
    return n;
}

}  // namespace

std::string ProcessStats::text() const {
    char buf[96];
    std::snprintf(buf, sizeof buf, "RSS %ld kB, %ld threads, %ld fds", rssKb, threads, fds);
    return buf;
}

ProcessStats readProcessStats(pid_t pid) {
    ProcessStats stats;
    const std::string dir = procDir(pid);
    std::ifstream status(dir + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // stol skips the leading blanks and stops at the unit, so "VmRSS:   12345 kB" gives 12345.
        if (line.compare(0, 6, "VmRSS:") == 0)
            stats.rssKb = std::stol(line.substr(6));
        else if (line.compare(0, 8, "Threads:") == 0)
            stats.threads = std::stol(line.substr(8));
    }
    // Opening the folder takes a descriptor of this process: not counted.
    stats.fds = countEntries(dir + "/fd");
    // With 15 entries listed the result is 14; a failed count stays -1.
    if (pid == 0 && stats.fds > 0) --stats.fds;
    return stats;
}

}  // namespace soak
