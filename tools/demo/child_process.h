// A program run as a child of the demo: in a process group of its own (so a
// Ctrl-C at the terminal reaches the demo alone, which then stops its
// children in order), killed by the kernel if the demo dies
// (PR_SET_PDEATHSIG), its stdout and stderr collected by a reader thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ChildProcess {
  public:
    // Starts `program` with `args`. started() is false if it could not be
    // run at all (then output() says why).
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    // Stops it (see stop()) if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Waits until its output holds a whole line containing `text` (true), or
    // its output ended, `seconds` passed or `*cancel` became true (false).
    bool waitForLine(const std::string& text, double seconds, const std::atomic<bool>* cancel);
    // Waits for the exit: its status, or -1 for a death by signal or after
    // `seconds` (then it is killed).
    int wait(double seconds);
    // SIGTERM, up to `seconds` for the exit, then SIGKILL: the exit status,
    // -1 if it had to be killed or died by a signal.
    int stop(double seconds = 5.0);

    std::string output();
    // The last non-empty line of its output, or "" if there is none.
    std::string lastLine();

  private:
    void readAll(int fd);
    int reap(double seconds);

    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = -1;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;  // under m_mutex
    bool m_ended = false;  // under m_mutex: the output pipe is closed
    std::thread m_reader;
};
