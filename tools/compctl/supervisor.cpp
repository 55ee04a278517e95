#include "supervisor.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "declared_state.h"
#include "fleet.h"
#include "host_launcher.h"
#include "kept_active.h"
#include "operations.h"
#include "session.h"
#include "settings_readback.h"
#include "thread_call_timeout.h"

namespace compctl {

double backoffSeconds(int starts) {
    if (starts <= 1) return 0.1;
    return std::min(5.0, 0.1 * std::pow(2.0, std::min(starts - 1, 16)));
}

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

std::string exitWords(int status) {
    if (WIFSIGNALED(status)) return "exited (signal " + std::to_string(WTERMSIG(status)) + ")";
    return "exited (status " + std::to_string(WEXITSTATUS(status)) + ")";
}

// A look at a host's identity, on a thread of its own.
struct PendingProbe {
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<bool> done{false};
    std::string id, error;  // under mutex
};

// One host of the wiring as the supervisor follows it.
struct Watched {
    DeclaredHost declared;
    std::string program;  // resolved; empty: not started by compctl
    std::string logPath, pidPath;
    pid_t pid = -1;      // known process (started here or adopted with a verified pid)
    bool child = false;  // started by this process: reaped with waitpid
    bool answering = false;
    std::string startId;
    Clock::time_point lastAnswer = Clock::now();
    Clock::time_point launchedAt{};
    bool launched = false;     // started and not yet answered
    bool failed = false;       // to be restored
    bool restarted = false;    // a new process since the last restore
    bool startedHere = false;  // the failed host was started again by the supervisor
    std::string cause;
    Clock::time_point failedAt{};
    int failures = 0;  // in a row, for the back-off
    Clock::time_point nextAttempt{};
    Clock::time_point wellSince = Clock::now();
    bool reportedSilent = false;
    std::shared_ptr<PendingProbe> pending;
};

class Supervisor {
  public:
    Supervisor(CORBA::ORB_ptr orb, const Wiring& wiring, const std::string& name,
               const SuperviseOptions& options, std::ostream& out, std::ostream& err)
        : m_orb(orb),
          m_wiring(wiring),
          m_name(name),
          m_options(options),
          m_declared(declaredState(wiring, options.defaultHost)),
          m_out(out),
          m_err(err) {}

    int run(const std::atomic<bool>& stop) {
        if (!prepare()) return 2;
        startMissing();
        waitForStarted(stop);
        applyAll();
        // The first comparison right away: what runs is known from the start.
        Clock::time_point lastCheck{};
        while (!stop.load()) {
            for (auto& w : m_hosts) {
                if (stop.load()) break;
                watch(w);
            }
            if (m_compareNow || secondsSince(lastCheck) * 1000 >= m_options.checkMs) {
                m_compareNow = false;
                compareWithWiring();
                lastCheck = Clock::now();
            }
            for (auto& w : m_hosts) {
                if (stop.load()) break;
                if (w.failed && w.answering && Clock::now() >= w.nextAttempt) restore(w);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(m_options.periodMs));
        }
        event("compctl up: stopped; the hosts keep running");
        return 0;
    }

  private:
    void event(const std::string& line) {
        m_out << line << std::endl;
        if (m_options.onEvent) m_options.onEvent(line);
    }

    bool prepare() {
        const std::string logDir = m_options.logDir.empty() ? defaultLogDir() : m_options.logDir;
        const std::string programDir =
            m_options.programDir.empty() ? ownProgramDir() : m_options.programDir;
        const char* path = std::getenv("PATH");
        std::string error;
        for (const auto& h : m_declared.hosts) {
            Watched w;
            w.declared = h;
            if (!h.program.empty() &&
                !findProgram(h.program, programDir, path ? path : "", &w.program, &error)) {
                m_err << "compctl: " << m_name << ":" << h.line << ": " << error << "\n";
                return false;
            }
            w.logPath = logDir + "/" + h.name + ".log";
            w.pidPath = logDir + "/" + h.name + ".pid";
            m_hosts.push_back(w);
        }
        if (!m_options.keysDir.empty() &&
            !hostKeysPresent(m_declared.hosts, m_options.keysDir, &error)) {
            m_err << "compctl: " << m_name << ": " << error << "\n";
            return false;
        }
        if (!makeFolders(logDir, &error)) {
            m_err << "compctl: " << error << "\n";
            return false;
        }
        event("compctl up: host logs and pid files in " + logDir);
        return true;
    }

    // The host's identity, or false when it does not answer within the
    // probe's time-out. The call runs on a thread of its own: the first call
    // to a host that accepts connections but never replies (stopped) is not
    // always bounded by the ORB's time-outs; such a thread ends when the host
    // is killed, and no new probe of that host starts meanwhile.
    bool probe(Watched& w, std::string* why) {
        if (w.pending && !w.pending->done.load()) {
            *why = "an earlier look at it has not returned";
            return false;
        }
        auto pending = std::make_shared<PendingProbe>();
        w.pending = pending;
        std::thread([pending, orb = m_orb, host = w.declared.address,
                     ms = m_options.probeTimeoutMs] {
            const ThreadCallTimeout bound(ms);
            std::string id, error;
            try {
                Session session(orb, ms);
                RTC::Control_ptr control = session.control(host);
                CORBA::String_var got =
                    session.call(hostWords(host), [&] { return control->start_id(); });
                id = got.in();
            } catch (const Failure& f) {
                error = f.what();
            } catch (const CORBA::Exception& e) {
                error = std::string("the ORB failed: ") + e._name();
            }
            std::lock_guard<std::mutex> lock(pending->mutex);
            pending->id = id;
            pending->error = error;
            pending->done.store(true);
            pending->finished.notify_all();
        }).detach();
        std::unique_lock<std::mutex> lock(pending->mutex);
        if (!pending->finished.wait_for(lock,
                                        std::chrono::milliseconds(m_options.probeTimeoutMs + 200),
                                        [&] { return pending->done.load(); })) {
            *why = "no answer within " + std::to_string(m_options.probeTimeoutMs) + " ms";
            return false;
        }
        if (pending->id.empty()) {
            *why = pending->error;
            return false;
        }
        const std::string now = pending->id;
        if (!w.startId.empty() && now != w.startId && !w.failed)
            fail(w, "restarted elsewhere (its identity changed)", true);
        if (w.startId != now) w.restarted = w.restarted || !w.startId.empty();
        w.startId = now;
        return true;
    }

    void startMissing() {
        for (auto& w : m_hosts) {
            std::string why;
            const pid_t recorded = w.program.empty() ? -1 : readPidFile(w.pidPath);
            const bool verified = recorded > 0 && runsHost(recorded, w.program, launchArgs(w));
            if (probe(w, &why)) {
                w.answering = true;
                w.lastAnswer = Clock::now();
                if (verified) w.pid = recorded;
                event(w.declared.name + ": adopted (" +
                      (verified ? "pid " + std::to_string(recorded) : std::string("pid unknown")) +
                      ", identity " + w.startId + ")");
            } else if (verified) {
                // Running but silent: hung unless it answers within hangMs.
                w.pid = recorded;
                w.lastAnswer = Clock::now();
                event(w.declared.name + ": pid " + std::to_string(recorded) +
                      " runs but does not answer (" + why + ")");
            } else if (!w.program.empty()) {
                launch(w);
            } else {
                event(w.declared.name + ": does not answer (" + why +
                      "); compctl does not start it (no run part)");
                w.reportedSilent = true;
            }
        }
    }

    // The host's command line after its program: the file's arguments, its
    // address, and its keys.
    std::vector<std::string> launchArgs(const Watched& w) const {
        return launchArguments(w.declared, m_options.keysDir);
    }

    void launch(Watched& w) {
        std::string error;
        const pid_t pid = launchHost(w.program, launchArgs(w), w.logPath, &error);
        if (pid < 0) {
            if (!w.failed) {
                w.failed = true;
                w.cause = "could not be started";
                w.failedAt = Clock::now();
            }
            event(w.declared.name + ": cannot start: " + error + "; again in " +
                  seconds(backOff(w)));
            return;
        }
        w.pid = pid;
        w.child = true;
        w.launched = true;
        w.launchedAt = Clock::now();
        w.startId.clear();
        writePidFile(w.pidPath, pid);
        if (!w.failed) event(w.declared.name + ": started (pid " + std::to_string(pid) + ")");
    }

    void waitForStarted(const std::atomic<bool>& stop) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(m_options.startGraceMs);
        for (auto& w : m_hosts) {
            if (!w.launched) continue;
            std::string why;
            while (!stop.load() && Clock::now() < deadline) {
                if (processEnded(w)) break;
                if (probe(w, &why)) {
                    w.answering = true;
                    w.launched = false;
                    w.lastAnswer = Clock::now();
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(m_options.periodMs));
            }
        }
    }

    void applyAll() {
        std::ostringstream out, err;
        int status = 1;
        try {
            Session session(m_orb, m_options.callTimeoutMs);
            status = applyWiring(session, m_wiring, m_name, m_options.defaultHost, out, err);
        } catch (const Failure& f) {
            err << "compctl: " << f.what() << "\n";
        }
        m_out << out.str();
        if (status != 0)
            event("compctl up: applying " + m_name + " failed: " + firstLine(err.str()) +
                  "; the hosts that lack their part are restored as they answer");
        else
            event("compctl up: " + m_name + " applied; watching " +
                  counted(static_cast<long>(m_hosts.size()), "host"));
    }

    static std::string firstLine(const std::string& text) {
        std::string line = text.substr(0, text.find('\n'));
        const std::string prefix = "compctl: ";
        if (line.rfind(prefix, 0) == 0) line.erase(0, prefix.size());
        return line;
    }

    // Whether the known process ended (reaped, or no longer that program).
    bool processEnded(Watched& w) {
        if (w.pid <= 0) return false;
        std::string words;
        if (w.child) {
            int status = 0;
            const pid_t got = waitpid(w.pid, &status, WNOHANG);
            if (got == 0) return false;
            words = got == w.pid ? exitWords(status) : "exited";
            // A host that exits by itself usually says why as its last line.
            if (got == w.pid && WIFEXITED(status)) {
                const std::string last = lastLogLine(w.logPath);
                if (!last.empty()) words += ": " + last;
            }
        } else {
            if (runsHost(w.pid, w.program, launchArgs(w))) return false;
            words = "exited";
        }
        w.pid = -1;
        w.child = false;
        w.answering = false;
        w.launched = false;
        fail(w, words, true);
        return true;
    }

    // One more failure of `w` (each call is a new event: an ended or killed
    // process, a host that stopped answering or lost its part). The first
    // one of an outage is named in the line of its restore; each later one
    // before that restore (a started host that exits again, say) has its own
    // line, and the wait before the next attempt doubles.
    void fail(Watched& w, const std::string& cause, bool newProcess) {
        if (newProcess) w.restarted = true;
        if (!w.failed) {
            w.failed = true;
            w.startedHere = false;
            w.cause = cause;
            w.failedAt = Clock::now();
        }
        const double wait = backOff(w);
        if (w.failures > 1)
            event(w.declared.name + ": " + cause + " (failure " + std::to_string(w.failures) +
                  " in a row); back-off " + seconds(wait) + " before it is " +
                  (w.pid <= 0 && !w.program.empty() ? "started again" : "restored"));
    }

    // Counts a failure of `w` and sets the time of its next attempt: the wait.
    double backOff(Watched& w) {
        const double wait = backoffSeconds(++w.failures);
        w.nextAttempt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(wait));
        return wait;
    }

    void killHung(Watched& w, double silent) {
        const pid_t pid = w.pid;
        const bool verified = w.child || runsHost(pid, w.program, launchArgs(w));
        if (!verified) {
            w.pid = -1;
            return;
        }
        kill(pid, SIGKILL);
        if (w.child) waitpid(pid, nullptr, 0);
        w.pid = -1;
        w.child = false;
        w.launched = false;
        fail(w, "hung (no answer for " + seconds(silent) + "; killed)", true);
    }

    void watch(Watched& w) {
        processEnded(w);
        std::string why;
        const bool answers = probe(w, &why);
        w.answering = answers;
        if (answers) {
            w.lastAnswer = Clock::now();
            w.launched = false;
            w.reportedSilent = false;
            if (!w.failed && secondsSince(w.wellSince) * 1000 >= m_options.wellAfterMs)
                w.failures = 0;
            return;
        }
        if (w.pid > 0) {
            const double silent =
                w.launched ? secondsSince(w.launchedAt) : secondsSince(w.lastAnswer);
            const double limit = (w.launched ? std::max(m_options.startGraceMs, m_options.hangMs)
                                             : m_options.hangMs) /
                                 1000.0;
            if (silent > limit) killHung(w, silent);
            return;
        }
        if (w.program.empty()) {
            if (!w.reportedSilent) {
                event(w.declared.name + ": does not answer (" + why +
                      "); waiting for it (no run part)");
                w.reportedSilent = true;
            }
            if (!w.failed) fail(w, "stopped answering", false);
            return;
        }
        if (!w.failed) fail(w, "does not answer (" + why + ")", true);
        if (Clock::now() >= w.nextAttempt) {
            w.startedHere = true;
            launch(w);
        }
    }

    // The state of `host`, its settings read, on a thread of its own, as a probe (a host
    // that stops between its probe and this read must not hold the
    // supervisor); false when it does not come within the call time-out.
    bool boundedSnapshot(const std::string& host, HostSnapshot* out) {
        struct Result {
            std::mutex mutex;
            std::condition_variable finished;
            bool done = false, ok = false;
            HostSnapshot snapshot;
        };
        auto result = std::make_shared<Result>();
        std::thread([result, orb = m_orb, host, ms = m_options.callTimeoutMs] {
            const ThreadCallTimeout bound(ms);
            HostSnapshot taken;
            bool ok = false;
            try {
                Session session(orb, ms);
                taken = takeSnapshotWithSettings(session, host);
                ok = true;
            } catch (const Failure&) {
            } catch (const CORBA::Exception&) {
            }
            std::lock_guard<std::mutex> lock(result->mutex);
            result->snapshot = std::move(taken);
            result->ok = ok;
            result->done = true;
            result->finished.notify_all();
        }).detach();
        std::unique_lock<std::mutex> lock(result->mutex);
        if (!result->finished.wait_for(lock,
                                       std::chrono::milliseconds(m_options.callTimeoutMs + 200),
                                       [&] { return result->done; }) ||
            !result->ok)
            return false;
        *out = result->snapshot;
        return true;
    }

    // The declared state against every answering host's: a host that lost
    // part of it is restored; what is active is remembered.
    void compareWithWiring() {
        Observations observed;
        SystemSnapshot snapshot;
        for (auto& w : m_hosts) {
            if (!w.answering) continue;
            HostSnapshot taken;
            if (boundedSnapshot(w.declared.address, &taken)) {
                snapshot[w.declared.address] = taken;
                observed[w.declared.address] = {true, w.startId, ""};
            }
        }
        const std::set<std::string> lost =
            hostsThatLostState(compareDeclared(m_declared, snapshot, observed));
        for (auto& w : m_hosts) {
            const std::string& host = w.declared.address;
            if (!observed.count(host) || w.failed) continue;
            if (lost.count(host)) {
                fail(w, "lost part of what " + m_name + " gives it", false);
                continue;
            }
            m_kept.seen(host, activeComponents(host, snapshot[host]));
            if (w.failures == 0) w.wellSince = Clock::now();
        }
    }

    void restore(Watched& w) {
        try {
            Session session(m_orb, m_options.callTimeoutMs);
            SystemSnapshot now;
            std::set<std::string> answering;
            std::vector<Address> keepActive;
            for (auto& other : m_hosts) {
                if (!other.answering) continue;
                const std::string& host = other.declared.address;
                now[host] = takeSnapshotWithSettings(session, host);
                answering.insert(host);
                const auto current = activeComponents(host, now[host]);
                const auto kept = &other == &w ? m_kept.keptOn(host) : m_kept.owedOn(host);
                keepActive.insert(keepActive.end(), current.begin(), current.end());
                keepActive.insert(keepActive.end(), kept.begin(), kept.end());
            }
            const RestorePlan plan =
                planRestore(m_wiring, m_options.defaultHost, w.declared.address, now, answering,
                            w.restarted, keepActive);
            if (!plan.absent.empty() && secondsSince(w.failedAt) * 1000 < m_options.startGraceMs) {
                // Its own components are still being made: look again shortly.
                w.nextAttempt = Clock::now() + std::chrono::milliseconds(m_options.periodMs);
                return;
            }
            m_kept.stopping(plan.deactivate);
            execute(session, plan);
            m_kept.restored(answering, activeAfterRestore(plan, now));
            std::string line = w.declared.name + ": " + w.cause;
            if (w.startedHere) line += "; restarted";
            line += "; " + describeRestore(plan) + "; active after " +
                    seconds(secondsSince(w.failedAt));
            event(line);
            w.failed = false;
            w.restarted = false;
            w.startedHere = false;
            w.wellSince = Clock::now();
            m_compareNow = true;  // what is active now, before anything else fails
        } catch (const Failure& f) {
            event(w.declared.name + ": restore failed: " + f.what() + "; again in " +
                  seconds(backOff(w)));
        }
    }

    void execute(Session& session, const RestorePlan& plan) {
        std::ostringstream quiet;
        auto activate = [&](const std::vector<Address>& components, Verb verb) {
            if (components.empty()) return;
            Command c;
            c.verb = verb;
            c.targets = components;
            runOperation(session, c, quiet);
        };
        activate(plan.deactivate, Verb::Deactivate);
        for (const auto& port : plan.zeroVelocity)
            writeSample(session, port, std::vector<double>(7, 0.0));
        for (const auto& step : plan.steps)
            if (step.kind == PlannedStep::Kind::Run) runOperation(session, step.command, quiet);
        activate(plan.activateFirst, Verb::Activate);
        for (const auto& port : plan.waitFor) waitForSample(session, port);
        activate(plan.activateLast, Verb::Activate);
    }

    // A fresh sample of `port` (its subscription's first), waited for up to
    // startGraceMs: it publishes. Only the wait is repeated: a call that fails
    // (its host frozen or gone) ends the restore at once, so a host that
    // stops meanwhile holds the supervisor, and its watch over the others,
    // for one call time-out, not for the whole wait.
    void waitForSample(Session& session, const Address& port) {
        RTC::Control_ptr control = session.control(port.host);
        const std::string what = hostWords(port.host);
        const CORBA::ULong id =
            session.call(what, [&] { return control->subscribe(port.local().c_str(), 1); });
        const auto waitMs = static_cast<CORBA::ULong>(session.timeoutMs() / 2);
        const auto deadline = Clock::now() + std::chrono::milliseconds(m_options.startGraceMs);
        for (;;) {
            CORBA::ULongLong dropped = 0;
            // On a failure the host drops the subscription by itself.
            RTC::PulledSampleSeq_var samples =
                session.call(what, [&] { return control->pull(id, waitMs, dropped); });
            if (samples->length() > 0) break;
            if (Clock::now() >= deadline) {
                unsubscribeQuietly(control, id);
                throw Failure(portWords(port) + " published nothing within " +
                              seconds(m_options.startGraceMs / 1000.0));
            }
        }
        unsubscribeQuietly(control, id);
    }

    CORBA::ORB_ptr m_orb;
    const Wiring m_wiring;
    const std::string m_name;
    const SuperviseOptions m_options;
    const DeclaredState m_declared;
    std::ostream& m_out;
    std::ostream& m_err;
    std::vector<Watched> m_hosts;
    KeptActive m_kept;
    bool m_compareNow = false;
};

}  // namespace

int superviseWiring(CORBA::ORB_ptr orb, const Wiring& wiring, const std::string& name,
                    const SuperviseOptions& options, std::ostream& out, std::ostream& err,
                    const std::atomic<bool>& stop) {
    const ThreadCallTimeout bound(options.callTimeoutMs);
    Supervisor supervisor(orb, wiring, name, options, out, err);
    return supervisor.run(stop);
}

}  // namespace compctl
