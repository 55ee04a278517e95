// Starts a host program as a child process and reads its ready line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace probe {

class ChildHost {
public:
    // Runs `program` with `args`; returns once it printed its ready line (or
    // exited, or 20 s passed). url() is empty if it never got ready.
    ChildHost(const std::string& program, const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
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
        const std::string ready = "ready at ";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd pfd{m_out, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0) continue;
            char buf[512];
            const ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) break;
            m_output.append(buf, static_cast<std::size_t>(n));
            const auto at = m_output.find(ready);
            const auto end = at == std::string::npos ? at : m_output.find(' ', at + ready.size());
            if (end != std::string::npos) {
                m_url = m_output.substr(at + ready.size(), end - at - ready.size());
                break;
            }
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
    const std::string& output() const { return m_output; }
    // Sends `sig` and returns the exit status (or -1 on a crash / time-out).
    int stop(int sig = SIGTERM) {
        if (m_pid <= 0) return -1;
        kill(m_pid, sig);
        return wait();
    }
    int wait() {
        int status = 0;
        for (int i = 0; i < 2000; ++i) {
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_reaped = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(10000);
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    bool m_reaped = false;
    std::string m_output, m_url;
};

}  // namespace probe
