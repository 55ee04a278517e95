/*
 * Sums CPU time over a process tree in two passes: it first reads /proc into a map from pid to
 * parent and CPU time, then climbs from each entry through its parents in that map. Processes that
 * vanish before they are read are left out.
 */
#include "process_cpu.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ProcessTimes {
    pid_t parent = 0;
    double cpuSeconds = 0;
};

// From /proc/PID/stat: the parent (field 4) and utime + stime (fields 14, 15).
bool readStat(pid_t pid, ProcessTimes* times) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text)) return false;
    // Takes the last ')' because the name may hold one too: in "7 (a) b) S 1" the fields start at
    // "S".
    const auto nameEnd = text.rfind(')');  // the name may hold spaces
    if (nameEnd == std::string::npos) return false;
    std::istringstream fields(text.substr(nameEnd + 2));
    std::vector<std::string> f;
    for (std::string word; fields >> word && f.size() < 13;) f.push_back(word);
    if (f.size() < 13) return false;  // f[0] is field 3 (state)
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    times->parent = static_cast<pid_t>(std::atol(f[1].c_str()));
    // At 100 ticks a second, 250 user and 50 system ticks give 3 seconds.
    times->cpuSeconds = (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / tick;
    return true;
}

}  // namespace

double cpuSecondsOfTree(pid_t root) {
    std::map<pid_t, ProcessTimes> all;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            // Entries whose names are not numbers become 0 and are skipped below.
            const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
            ProcessTimes times;
            if (pid > 0 && readStat(pid, &times)) all[pid] = times;
        }
        closedir(proc);
    }
    double total = 0;
    for (const auto& [pid, times] : all) {
        // Walks up the parents; counts the process if `root` is among them.
        for (pid_t at = pid; at > 1;) {
            // The climb starts at the process itself, so root's own time counts too.
            if (at == root) {
                total += times.cpuSeconds;
                break;
            }
            const auto up = all.find(at);
            if (up == all.end()) break;
            at = up->second.parent;
        }
    }
    return total;
}
