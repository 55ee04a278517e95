/*
 * Runs a program and collects what it prints. The constructor forks and puts both output streams
 * of the child on one pipe; a reader thread appends what arrives to m_output and wakes
 * waitForLine. The mutex covers the output and its end flag but not the exit status, so wait and
 * stop must not run in two threads at once. The destructor stops the child before joining the
 * reader, which returns only when the pipe ends or fails.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int pipeFds[2];
    // Close-on-exec keeps the pipe's original descriptors out of the executed program; the copies
    // dup2 makes do not carry the flag and stay open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_output = std::string("cannot make a pipe: ") + std::strerror(errno) + "\n";
        return;
    }
    // The pointers borrow from `program` and `args`, which live until the exec. Built before the
    // fork, the array needs no allocation in the child.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the parent died before the line above
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        execv(program.c_str(), argv.data());
        // Reached only if execv failed. The parent already has a valid pid, so this case shows as
        // a message in output() and exit status 127.
        const std::string why = program + ": cannot run: " + std::strerror(errno) + "\n";
        if (write(STDERR_FILENO, why.data(), why.size()) < 0) _exit(127);
        _exit(127);
    }
    // With the parent's write end open the reader would never see the end of the output.
    close(pipeFds[1]);
    if (m_pid < 0) {
        close(pipeFds[0]);
        m_output = std::string("cannot fork: ") + std::strerror(errno) + "\n";
        return;
    }
    m_reader = std::thread([this, fd = pipeFds[0]] { readAll(fd); });
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_reaped) stop();
    if (m_reader.joinable()) m_reader.join();
}

void ChildProcess::readAll(int fd) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (n <= 0) {
            m_ended = true;
            m_changed.notify_all();
            break;
        }
        m_output.append(buf, static_cast<std::size_t>(n));
        m_changed.notify_all();
    }
    close(fd);
}

bool ChildProcess::waitForLine(const std::string& text, double seconds,
                               const std::atomic<bool>* cancel) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::duration<double>(seconds));
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const auto at = m_output.find(text);
        // The newline must follow the text: a line that has arrived only in part does not count
        // yet.
        if (at != std::string::npos && m_output.find('\n', at) != std::string::npos) return true;
        // Tested after the search, so a matching line that came just before the end still returns
        // true.
        if (m_ended || (cancel && cancel->load()) || std::chrono::steady_clock::now() >= deadline)
            return false;
        // Woken by output; the short period lets a cancellation be seen.
        m_changed.wait_for(lock, std::chrono::milliseconds(50));
    }
}

// Returns -2 while the child still runs at the deadline. The result is stored because a pid can be
// waited for only once.
int ChildProcess::reap(double seconds) {
    if (m_reaped) return m_status;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::duration<double>(seconds));
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid || (r < 0 && errno != EINTR)) {
            m_reaped = true;
            m_status = (r == m_pid && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -2;
        usleep(5000);
    }
}

int ChildProcess::wait(double seconds) {
    if (m_pid <= 0) return -1;
    const int status = reap(seconds);
    if (status != -2) return status;
    kill(m_pid, SIGKILL);
    reap(5.0);
    return -1;
}

int ChildProcess::stop(double seconds) {
    if (m_pid <= 0) return -1;
    // A reaped pid may already belong to another process, so it must not be signalled.
    if (!m_reaped) kill(m_pid, SIGTERM);
    return wait(seconds);
}

std::string ChildProcess::output() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

std::string ChildProcess::lastLine() {
    const std::string text = output();
    // For "a\nb \n" the last kept character is at 2 and the newline before it at 1, which gives
    // "b".
    std::size_t end = text.find_last_not_of("\n\r ");
    if (end == std::string::npos) return "";
    const std::size_t begin = text.rfind('\n', end);
    return text.substr(begin == std::string::npos ? 0 : begin + 1,
                       end + 1 - (begin == std::string::npos ? 0 : begin + 1));
}
