// Starts a host program as a child process and reads its ready line.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "spawn.h"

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
              Start start = Start::AwaitReady, Capture capture = Capture::Stdout)
        : m_child(program, args,
                  capture == Capture::Stdout ? Spawned::Read::Stdout : Spawned::Read::Merged) {
        if (start == Start::AwaitReady && waitFor("ready at ", 20.0)) {
            const std::string& said = output();
            const auto at = said.find("ready at ") + 9;
            m_url = said.substr(at, said.find(' ', at) - at);
        }
    }
    // Reads the child's output until `text` has appeared (after a space or
    // the end of the line, so a URL is whole) or `seconds` have passed.
    bool waitFor(const std::string& text, double seconds) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const std::string& said = output();
            const auto at = said.find(text);
            if (at != std::string::npos &&
                said.find_first_of(" \n", at + text.size()) != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() > deadline || m_child.read(100) < 0) return false;
        }
    }
    const std::string& url() const { return m_url; }
    pid_t pid() const { return m_child.pid(); }
    const std::string& output() const { return m_child.out(); }
    // Sends `sig` and returns the exit status (or -1 on a crash / time-out).
    int stop(int sig = SIGTERM) {
        if (pid() <= 0) return -1;
        m_child.signal(sig);
        return wait();
    }
    // Waits for the exit (reading the output meanwhile) and returns the exit
    // status, or -1 on a crash or after `seconds`.
    int wait(double seconds = 20.0) { return m_child.wait(seconds); }

  private:
    Spawned m_child;
    std::string m_url;
};

}  // namespace probe
