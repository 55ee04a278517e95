// Starts a host program as a child process and reads its ready line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace probe {

class ChildHost {
  public:
    enum class Start { AwaitReady, Immediately };
    enum class Capture { Stdout, StdoutAndStderr };

    // Runs `program` with `args`; returns once it printed its ready line (or
    // exited, or 20 s passed). url() is empty if it never got ready. With
    // Start::Immediately it returns at once; with Capture::StdoutAndStderr
    // output() holds both, in the order written.
    ChildHost(const std::string& program, const std::vector<std::string>& args,
              Start start = Start::AwaitReady, Capture capture = Capture::Stdout) {
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            // Killed with the test (the thread that started it), so a crashed
            // test leaves no host running.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], STDOUT_FILENO);
            if (capture == Capture::StdoutAndStderr) dup2(out[1], STDERR_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
        if (start == Start::AwaitReady && waitFor("ready at ", 20.0)) {
            const auto at = m_output.find("ready at ") + 9;
            m_url = m_output.substr(at, m_output.find(' ', at) - at);
        }
    }
    // Reads the child's output until `text` has appeared (after a space or
    // the end of the line, so a URL is whole) or `seconds` have passed.
    bool waitFor(const std::string& text, double seconds) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const auto at = m_output.find(text);
            if (at != std::string::npos &&
                m_output.find_first_of(" \n", at + text.size()) != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() > deadline || readSome(100) < 0) return false;
        }
    }
    ~ChildHost() {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
    }
    const std::string& url() const { return m_url; }
    pid_t pid() const { return m_pid; }
    const std::string& output() const { return m_output; }
    // Sends `sig` and returns the exit status (or -1 on a crash / time-out).
    int stop(int sig = SIGTERM) {
        if (m_pid <= 0) return -1;
        kill(m_pid, sig);
        return wait();
    }
    // Waits for the exit (reading the output meanwhile) and returns the exit
    // status, or -1 on a crash or after `seconds`.
    int wait(double seconds = 20.0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                while (readSome(0) > 0) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (readSome(10) < 0) usleep(10000);
        }
        return -1;
    }

  private:
    // Appends what the child writes within `ms`: 1 if something came, 0 if
    // nothing did, -1 once its output has ended.
    int readSome(int ms) {
        if (m_out < 0) return -1;
        pollfd pfd{m_out, POLLIN, 0};
        if (poll(&pfd, 1, ms) <= 0) return 0;
        char buf[4096];
        const ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0) return -1;
        m_output.append(buf, static_cast<std::size_t>(n));
        return 1;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    bool m_reaped = false;
    std::string m_output, m_url;
};

}  // namespace probe
