/*
 * Launches host programs as detached child processes and recognises them again later through
 * /proc. launchHost runs exactly the path it is given, so findProgram has to resolve the name
 * first and launchArguments has to build the words that follow it. runningHostPid repeats that
 * lookup and that list, takes a pid from the host's pid file and compares both with what /proc
 * reports for the process. Starting and recognising agree only as long as both use these two
 * functions, so a change to either also changes which running hosts are found. No state is kept
 * here between calls.
 */
#include "host_launcher.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <rtc/Printable.h>
#include <rtc/Tls.h>

namespace compctl {

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to an executable counts. The S_ISREG test keeps out
    // folders, which also pass X_OK when they can be searched.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    // A path that cannot be resolved comes back unchanged, so callers still have something to
    // compare.
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string envOr(const char* name, const std::string& otherwise) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value ? value : otherwise;
}

// This process's environment without the variables that give keys.
std::vector<std::string> environmentWithoutKeys() {
    std::vector<std::string> kept;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string variable = *entry;
        // An entry without '=' is taken whole as the name, because substr(0, npos) is the entire
        // string.
        const std::string name = variable.substr(0, variable.find('='));
        if (name != RTC::KEYS_ENV && name != RTC::AS_ENV) kept.push_back(variable);
    }
    return kept;
}

}  // namespace

bool findProgram(const std::string& program, const std::string& programDir, const std::string& path,
                 std::string* found, std::string* error) {
    if (program.find('/') != std::string::npos) {
        if (isExecutableFile(program)) {
            *found = program;
            return true;
        }
        *error = "cannot run '" + program + "': no executable file there";
        return false;
    }
    std::vector<std::string> tried;
    if (!programDir.empty()) {
        const std::string beside = programDir + "/" + program;
        if (isExecutableFile(beside)) {
            *found = beside;
            return true;
        }
        tried.push_back(programDir + " (beside compctl)");
    }
    std::istringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
        // A PATH such as "/a::/b" yields an empty middle entry. POSIX reads that as the current
        // folder; here it is skipped, so the current folder is not searched.
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + program;
        if (isExecutableFile(candidate)) {
            *found = candidate;
            return true;
        }
    }
    tried.push_back("PATH (" + (path.empty() ? std::string("empty") : path) + ")");
    std::string words;
    for (const auto& t : tried) words += (words.empty() ? "" : ", nor in ") + t;
    *error = "cannot find program '" + program + "': not in " + words;
    return false;
}

std::string ownProgramDir() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    // readlink writes no terminating zero, so the string is built from the returned length.
    const std::string path(exe, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string defaultLogDir() {
    const std::string home = envOr("HOME", "");
    const std::string fallback = "/tmp/compctl-" + std::to_string(getuid());
    const std::string state =
        envOr("XDG_STATE_HOME", home.empty() ? std::string() : home + "/.local/state");
    return state.empty() ? fallback : state + "/compctl";
}

bool makeFolders(const std::string& dir, std::string* error) {
    for (std::size_t at = 1; at != std::string::npos;) {
        // Each turn creates one more level: for "/var/log" the first search finds the slash at 4
        // and makes "/var", the second finds none and makes "/var/log", which ends the loop.
        // Parents that exist already answer EEXIST and are passed over.
        at = dir.find('/', at + 1);
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = "cannot create folder '" + part + "': " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

pid_t launchHost(const std::string& program, const std::vector<std::string>& args,
                 const std::string& logPath, std::string* error) {
    // Everything the child needs is prepared here: after the fork it only
    // makes system calls (this process has other threads).
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> environment = environmentWithoutKeys();
    std::vector<char*> envp;
    // envp only points into `environment`, which therefore has to stay alive and unchanged until
    // the fork.
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        *error = "cannot open log file '" + logPath + "': " + std::strerror(errno);
        return -1;
    }
    int report[2];  // the child's errno if exec fails; closed by a successful exec
    if (pipe2(report, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(log);
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        sigset_t none;
        sigemptyset(&none);
        // A signal mask survives execve, so without this the host would start with whatever
        // signals the calling thread had blocked.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, STDIN_FILENO);
        // The copies made by dup2 do not inherit O_CLOEXEC, so they stay open in the host while
        // `log` itself closes at the exec.
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execve(program.c_str(), argv.data(), envp.data());
        const int why = errno;
        (void)!write(report[1], &why, sizeof why);
        // _exit leaves out the exit handlers and stream flushing that exit would run on the state
        // copied from the parent.
        _exit(127);
    }
    close(log);
    // The parent's write end must be closed before the read below, or the read would not see end
    // of file after a successful exec and would block.
    close(report[1]);
    if (pid < 0) {
        *error = std::string("cannot fork: ") + std::strerror(errno);
        close(report[0]);
        return -1;
    }
    int why = 0;
    ssize_t got;
    // The read ends in one of two ways: 0 bytes once a successful exec has closed the child's end,
    // or a whole int holding the errno of a failed one.
    do {
        got = read(report[0], &why, sizeof why);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof why)) {
        // The child is about to exit with 127; collecting it here keeps it from staying a zombie.
        waitpid(pid, nullptr, 0);
        *error = "cannot run '" + program + "': " + std::strerror(why);
        return -1;
    }
    return pid;
}

void writePidFile(const std::string& path, pid_t pid) {
    std::ofstream out(path, std::ios::trunc);
    out << pid << "\n";
}

pid_t readPidFile(const std::string& path) {
    std::ifstream in(path);
    long pid = -1;
    // Zero and negative numbers are refused because kill() takes them as process groups, not as
    // one process.
    if (!(in >> pid) || pid <= 0) return -1;
    return static_cast<pid_t>(pid);
}

bool runsProgram(pid_t pid, const std::string& program) {
    if (pid <= 0) return false;
    char exe[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
    if (n <= 0) return false;
    std::string running(exe, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";  // the file was replaced since it started
    // Linux appends this mark to the link of an unlinked executable: "/opt/arm/host (deleted)" is
    // compared as "/opt/arm/host".
    if (running.size() > deleted.size() &&
        running.compare(running.size() - deleted.size(), deleted.size(), deleted) == 0)
        running.erase(running.size() - deleted.size());
    // The /proc link is already free of symbolic links, so `program` has to be resolved too before
    // the two can match.
    return running == realPath(program);
}

std::string lastLogLine(const std::string& logPath) {
    constexpr std::streamoff TAIL = 4096;  // a last line longer than this is cut
    std::ifstream in(logPath, std::ios::binary | std::ios::ate);
    if (!in) return "";
    const std::streamoff size = in.tellg();
    // For a 10000 byte log, reading starts at 5904; a log of 4096 bytes or less is read from its
    // start.
    in.seekg(size > TAIL ? size - TAIL : 0);
    std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    const auto newline = tail.rfind('\n');
    return RTC::printable(newline == std::string::npos ? tail : tail.substr(newline + 1));
}

bool runsHost(pid_t pid, const std::string& program, const std::vector<std::string>& args) {
    if (!runsProgram(pid, program)) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
    // cmdline holds the words separated by zero bytes, the program's name first. It is empty for a
    // zombie, so the emptiness test must come before begin() + 1.
    return !words.empty() && std::vector<std::string>(words.begin() + 1, words.end()) == args;
}

// The order matters: runsHost compares the words one by one, so a host started with another order
// is no longer recognised.
std::vector<std::string> launchArguments(const DeclaredHost& host, const std::string& keysDir) {
    std::vector<std::string> args = host.args;
    args.push_back("--endpoint");
    args.push_back(host.address);
    if (!keysDir.empty()) args.insert(args.end(), {"--keys", keysDir, "--as", host.name});
    return args;
}

bool hostKeysPresent(const std::vector<DeclaredHost>& hosts, const std::string& keysDir,
                     std::string* error) {
    for (const auto& h : hosts) {
        if (h.program.empty()) continue;
        std::string why;
        if (!RTC::checkTlsKeys({keysDir, h.name}, &why)) {
            *error = "host " + h.name + " has no usable key in " + keysDir + " (" + why +
                     "); make one with: compctl keys issue " + keysDir + " " + h.name +
                     " --role host";
            return false;
        }
    }
    return true;
}

pid_t runningHostPid(const DeclaredHost& host, const std::string& logDir,
                     const std::string& programDir, const std::string& keysDir) {
    if (host.program.empty()) return -1;
    std::string program, error;
    const char* path = std::getenv("PATH");
    if (!findProgram(host.program, programDir, path ? path : "", &program, &error)) return -1;
    const pid_t pid = readPidFile(logDir + "/" + host.name + ".pid");
    // `keysDir` has to be the one given at launch, since its --keys and --as words are part of the
    // comparison.
    return pid > 0 && runsHost(pid, program, launchArguments(host, keysDir)) ? pid : -1;
}

}  // namespace compctl
