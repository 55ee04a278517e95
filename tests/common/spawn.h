// The one way tests start a child process: a program (fork and exec) or a
// function of this program (fork only), with the output the parent asks for
// read through pipes. Host programs (host.h), tools run to their end
// (tool_run.h) and scenarios that need a process of their own
// (middleware/own_process.h) are all built on it.
//
// The child is killed with the thread that started it, so a crashed test
// leaves nothing running, and with this object if it has not been reaped.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace probe {

class Spawned {
  public:
    // The output the parent reads: stdout only (stderr stays this process's),
    // stderr only (stdout stays), both into out() in the order written, or
    // each into its own text.
    enum class Read { Stdout, Stderr, Merged, Apart };

    // Runs `program` with `args`.
    Spawned(const std::string& program, const std::vector<std::string>& args, Read read) {
        // The argument vector is built before the fork: the child only execs.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        start(
            [&] {
                execv(program.c_str(), argv.data());
                _exit(127);
            },
            read);
    }
    // Runs `body` in a forked copy of this process, which then exits normally
    // with the status `body` returns (so exit handlers, such as a sanitizer's
    // leak check, run in the child).
    Spawned(const std::function<int()>& body, Read read) {
        start([&] { std::exit(body()); }, read);
    }
    ~Spawned() {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : m_fd)
            if (fd >= 0) close(fd);
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    // -1 if the child could not be started.
    pid_t pid() const { return m_pid; }
    // What the child wrote so far on the streams read (Merged: both in out()).
    const std::string& out() const { return m_text[0]; }
    const std::string& err() const { return m_text[1]; }

    // Appends what the child writes within `ms`: 1 if something came, 0 if
    // nothing did, -1 once all its output read here has ended.
    int read(int ms) {
        pollfd fds[2];
        int index[2];
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i) {
            if (m_fd[i] < 0) continue;
            fds[n] = {m_fd[i], POLLIN, 0};
            index[n++] = i;
        }
        if (n == 0) return -1;
        if (poll(fds, n, ms) <= 0) return 0;
        bool came = false;
        for (nfds_t k = 0; k < n; ++k) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int i = index[k];
            char buf[4096];
            const ssize_t got = ::read(m_fd[i], buf, sizeof buf);
            if (got > 0) {
                m_text[i].append(buf, static_cast<std::size_t>(got));
                came = true;
            } else {
                close(m_fd[i]);
                m_fd[i] = -1;
            }
        }
        if (came) return 1;
        return m_fd[0] < 0 && m_fd[1] < 0 ? -1 : 0;
    }

    // Waits for the exit (reading the output meanwhile) and returns the exit
    // status, or -1 on a crash (a signal ended it) or after `seconds`.
    int wait(double seconds) {
        if (m_pid <= 0) return -1;
        if (m_reaped) return m_status;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                while (read(0) > 0) {
                }
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return m_status;
            }
            if (read(10) < 0) usleep(10000);
        }
        return -1;
    }

    // Sends `sig` to the child, unless it has been reaped.
    void signal(int sig) {
        if (m_pid > 0 && !m_reaped) kill(m_pid, sig);
    }

  private:
    void start(const std::function<void()>& child, Read read) {
        const bool readOut = read != Read::Stderr;
        const bool readErr = read == Read::Stderr || read == Read::Apart;  // a pipe of its own
        int pipes[2][2] = {{-1, -1}, {-1, -1}};
        const auto closeAll = [&] {
            for (auto& p : pipes)
                for (int& fd : p)
                    if (fd >= 0) {
                        close(fd);
                        fd = -1;
                    }
        };
        if ((readOut && pipe(pipes[0]) != 0) || (readErr && pipe(pipes[1]) != 0)) {
            closeAll();
            return;
        }
        // Nothing buffered here is written twice by a child that exits normally.
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (readOut) dup2(pipes[0][1], STDOUT_FILENO);
            if (read == Read::Merged) dup2(pipes[0][1], STDERR_FILENO);
            if (readErr) dup2(pipes[1][1], STDERR_FILENO);
            closeAll();
            // Whatever happens, the child never returns into the caller's
            // code (a test program would go on running its tests twice).
            try {
                child();
            } catch (...) {
                std::fputs("the child process raised an exception\n", stderr);
            }
            _exit(127);
        }
        if (m_pid < 0) {
            closeAll();
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (pipes[i][1] >= 0) close(pipes[i][1]);
            m_fd[i] = pipes[i][0];
        }
    }

    pid_t m_pid = -1;
    int m_fd[2] = {-1, -1};  // the read ends for stdout (or both) and stderr
    bool m_reaped = false;
    int m_status = -1;
    std::string m_text[2];
};

}  // namespace probe
