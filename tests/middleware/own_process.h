// Scenarios that need a manager of their own (a shutdown ends a process's
// manager for good) run in a child process: inOwnProcess() forks (through
// the tests' one way of starting processes, common/spawn.h), runs the
// scenario under a 10 s watchdog, and expects exit status 0. The scenario
// notes what went wrong in a Problems list, printed on the child's stderr
// and shown by the failing expectation; the child's stderr must also match
// the (POSIX extended) regular expression `says`. Exiting normally also runs
// the leak checker of a sanitizer build on the child.
//
// Gate: a factory whose constructor blocks until the test opens the gate, so
// that creations can be caught in flight.
#pragma once

#include <gtest/gtest.h>
#include <rtc/RTC.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "../common/spawn.h"

namespace probe {

class Problems {
  public:
    void check(bool ok, const std::string& what) {
        if (ok) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text += what + "\n";
    }
    std::string text() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

  private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

constexpr unsigned WATCHDOG_S = 10;

inline void inOwnProcess(const std::function<void(Problems&)>& scenario, const char* says = "") {
    Spawned child(
        [&] {
            alarm(WATCHDOG_S);
            Problems problems;
            scenario(problems);
            const std::string text = problems.text();
            std::fputs(text.c_str(), stderr);
            return text.empty() ? 0 : 1;
        },
        Spawned::Read::Stderr);
    // The watchdog ends the child first; this limit only keeps a child that
    // ignores it from holding the test.
    const int status = child.wait(2.0 * WATCHDOG_S);
    EXPECT_EQ(status, 0) << "the scenario's process said:\n" << child.err();
    EXPECT_TRUE(std::regex_search(child.err(), std::regex(says, std::regex::extended)))
        << "its stderr does not match \"" << says << "\":\n"
        << child.err();
}

// A manager for the child process, listening on a free port, not blocking.
inline RTC::Manager& startManager(std::vector<std::string> extraArgs = {}) {
    static std::vector<std::string> args;
    static std::vector<char*> argv;
    args = {"own_process", "--endpoint", "127.0.0.1:0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    for (auto& a : args) argv.push_back(&a[0]);
    RTC::Manager* m = RTC::Manager::init(static_cast<int>(argv.size()), argv.data());
    m->runManager(true);
    return *m;
}

class Gate {
  public:
    // Called by a constructor: counts it in, then waits until open.
    void pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    // Waits (up to 5 s) until `n` constructors are at the gate.
    bool awaitWaiting(int n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_waiting >= n; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

// A component whose constructor waits at `gate`; counts the instances built
// and destroyed, so a test can tell that none leaked.
struct SlowCounts {
    Gate gate;
    std::atomic<int> built{0}, destroyed{0};
};
inline SlowCounts& slowCounts() {
    static SlowCounts counts;
    return counts;
}

class Slow : public RTC::DataFlowComponentBase {
  public:
    explicit Slow(RTC::Manager* m) : RTC::DataFlowComponentBase(m) {
        slowCounts().gate.pass();
        ++slowCounts().built;
    }
    ~Slow() override { ++slowCounts().destroyed; }
};

inline bool registerSlow(RTC::Manager& m, const char* id, const char* maxInstance = "0") {
    const char* spec[] = {"implementation_id", id,          "type_name", "slow",
                          "max_instance",      maxInstance, ""};
    return m.registerFactory(RTC::Properties(spec, 2147483647), RTC::Create<Slow>,
                             RTC::Delete<Slow>);
}

}  // namespace probe
