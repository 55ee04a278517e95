// A shutdown asked for at any moment of a host's start-up: the process ends
// with exit status 0, nothing crashes, nothing complains, and a ready line
// (if any) is the whole one, printed before the shutdown began.
#include <fcntl.h>
#include <rtc/Host.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "../common/eventually.h"
#include "../common/host.h"
#include "../common/proc_state.h"
#include "own_process.h"

namespace {

using probe::Problems;

// Waits until the program has taken over SIGTERM (blocked it in its main
// thread, as the manager does first thing), reading /proc.
bool awaitSignalsTaken(pid_t pid) {
    return probe::eventually([&] { return probe::blocksSignal(pid, SIGTERM); }, 20.0);
}

TEST(Startup, SignalAtAnyMomentOfStartUpEndsTheHostCleanly) {
    const std::string program = ARMCTL_BIN_DIR "/briskoComp";
    std::vector<std::string> args = {"--endpoint", "127.0.0.1:0", "--module-dir",
                                     ARMCTL_MODULE_DIR};
    for (const char* module : {"kelda", "umbrin", "solver", "halmir"})
        args.insert(args.end(), {"--load", module});
    for (const char* module : {"kelda", "umbrin", "solver", "halmir"})
        args.insert(args.end(), {"--create", module});
    args.push_back("--activate");
    const std::string components = "(components: brisko0 kelda0 umbrin0 solver0 halmir0)";
    auto launch = [&] {
        return std::make_unique<probe::ChildHost>(program, args,
                                                  probe::ChildHost::Start::Immediately,
                                                  probe::ChildHost::Capture::StdoutAndStderr);
    };

    // How long a start-up takes here (the longest of a few), so that the
    // signals spread over all of it. (Before the manager takes the signals,
    // the program is not running yet and SIGTERM ends it the usual way.)
    double startUpS = 0;
    for (int i = 0; i < 3; ++i) {
        const auto host = launch();
        ASSERT_TRUE(awaitSignalsTaken(host->pid()));
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(host->waitFor(components, 20.0)) << host->output();
        startUpS = std::max(
            startUpS, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        ASSERT_EQ(host->stop(SIGTERM), 0) << host->output();
    }
    // From the moment the signals are taken to three times the start-up: the
    // first runs end before any ready line, and the last ones after it even
    // when a start-up takes longer than those measured.
    constexpr int RUNS = 45;
    int ready = 0, silent = 0;
    for (int run = 0; run < RUNS; ++run) {
        const double delayS = 3.0 * startUpS * run / (RUNS - 1);
        SCOPED_TRACE("SIGTERM after " + std::to_string(delayS * 1000) + " ms");
        const auto host = launch();
        ASSERT_TRUE(awaitSignalsTaken(host->pid()));
        std::this_thread::sleep_for(std::chrono::duration<double>(delayS));
        EXPECT_EQ(host->stop(SIGTERM), 0) << host->output();
        // The only thing said is the whole ready line, or nothing.
        const std::string& said = host->output();
        if (said.empty()) {
            ++silent;
            continue;
        }
        ++ready;
        EXPECT_EQ(said.rfind("briskoComp: ready at corbaloc::127.0.0.1:", 0), 0u) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
        EXPECT_EQ(said.find(components + "\n"), said.size() - components.size() - 1) << said;
    }
    // The sweep met both moments: a signal before the ready line and one after.
    EXPECT_GT(silent, 0) << "every run printed the ready line (start-up " << startUpS << " s)";
    EXPECT_GT(ready, 0) << "no run printed the ready line (start-up " << startUpS << " s)";
}

// The module-init procedure asks for a component whose constructor is held;
// a signal comes meanwhile. Start-up stops at that creation (the next
// --create is not attempted), no ready line comes, and runHost returns 0
// with every component deleted, whichever way the host treats failures.
TEST(Startup, SignalDuringACreationAbandonsStartUp) {
    for (RTC::StartFailure onFailure : {RTC::StartFailure::Exit, RTC::StartFailure::KeepRunning}) {
        probe::inOwnProcess([onFailure](Problems& p) {
            // Every thread, the runtime's included, leaves SIGTERM to the
            // runtime's signal thread.
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &term, nullptr);
            int out[2];
            p.check(pipe(out) == 0, "no pipe");
            fcntl(out[0], F_SETFL, O_NONBLOCK);
            const int savedStdout = dup(STDOUT_FILENO);
            dup2(out[1], STDOUT_FILENO);

            auto& counts = probe::slowCounts();
            std::thread signaller([&] {
                p.check(counts.gate.awaitWaiting(1), "the constructor never ran");
                kill(getpid(), SIGTERM);
                p.check(
                    probe::eventually([] { return RTC::Manager::instance()->isShuttingDown(); }),
                    "the signal did not ask for shutdown");
                counts.gate.open();
            });
            std::string a[] = {"host", "--endpoint", "127.0.0.1:0", "--create", "slow"};
            char* argv[] = {&a[0][0], &a[1][0], &a[2][0], &a[3][0], &a[4][0], nullptr};
            const int status = RTC::runHost(
                5, argv,
                [](RTC::Manager* m) {
                    probe::registerSlow(*m, "slow");
                    m->createComponent("slow");
                },
                onFailure);
            signaller.join();

            std::fflush(stdout);
            dup2(savedStdout, STDOUT_FILENO);
            char buf[4096];
            const ssize_t n = read(out[0], buf, sizeof buf);
            const std::string said(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
            p.check(status == 0, "runHost returned " + std::to_string(status));
            p.check(said.find("ready") == std::string::npos, "printed: " + said);
            p.check(counts.built == 1 && counts.destroyed == 1,
                    "built " + std::to_string(counts.built) + ", destroyed " +
                        std::to_string(counts.destroyed));
        });
    }
}

}  // namespace
