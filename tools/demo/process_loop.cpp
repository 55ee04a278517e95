/*
 * Runs the closed loop over several host processes while the driver stays in this one. build()
 * loads the wiring file, starts a supervisor thread that brings up the hosts and applies the file,
 * polls until the status command succeeds, then finds the components by type and connects the
 * local driver to them. The supervisor and the polling share an event list under a mutex, and an
 * atomic flag tells the supervisor to end. The destructor ends the supervisor before it shuts the
 * hosts down, also when build() fails halfway.
 */
#include "process_loop.h"

#include <rtc/Tls.h>
#include <Remote.hh>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "command_line.h"
#include "compctl.h"
#include "fleet.h"
#include "session.h"
#include "supervisor.h"
#include "wiring.h"

namespace {

// The limit is tested after a failed status command, so at least one attempt is made and the wait
// can overrun by the length of one.
constexpr double HOST_START_SECONDS = 20.0;
// Used for the session and the service references; the status polling has its own shorter timeout.
constexpr CORBA::ULong CALL_TIMEOUT_MS = 2000;

// A component of the loop: its host ("H:P") and instance name.
struct Placed {
    // The host stays empty until findComponents fills it in, and is tested for that.
    std::string host, instance;
    std::string url(const std::string& port) const {
        // Takes a port or a service name: com_brisko on brisko0 at H:P gives
        // corbaloc::H:P/brisko0.com_brisko.
        return "corbaloc::" + host + "/" + instance + "." + port;
    }
};

// The last non-empty line of `text`, or "".
std::string lastLine(const std::string& text) {
    // Cuts a command's output down to one line for a message: "a", "b" and an empty line give "b".
    std::istringstream lines(text);
    std::string last;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) last = line;
    return last;
}

class ProcessLoop : public DemoLoop {
  public:
    ProcessLoop(RTC::Manager& manager, const ProcessLayout& layout)
        : m_manager(manager), m_layout(layout), m_session(manager.getORB(), CALL_TIMEOUT_MS) {}

    ~ProcessLoop() override {
        // The driver's connections go before their peers do.
        if (m_driver)
            for (const char* port : {"ref", "vel"}) m_driver->findOutPort(port)->disconnectAll();
        // The supervisor first, so that it does not start again what `down`
        // shuts down; the hosts outlive it and go with `down`.
        stopSupervisor();
        // False when build() rejected the file before starting anything, so there is nothing to
        // shut down. A failure here is only printed, since a destructor must not throw.
        if (m_supervised) {
            std::ostringstream output;
            if (runCompctlHere({"down", m_layout.wiringPath, "--log-dir", m_layout.logDir},
                               output) != 0)
                std::fprintf(stderr, "armdemo: compctl down failed: %s\n",
                             lastLine(output.str()).c_str());
        }
    }

    // Everything up to a running loop with the driver connected; throws
    // std::runtime_error with one line, or returns false if interrupted.
    bool build(const std::atomic<bool>& interrupted) {
        std::string error;
        if (!compctl::loadWiring(m_layout.wiringPath, m_layout.hostAliases, &m_wiring, &error))
            throw std::runtime_error(error);
        // This test and the next come before startSupervisor, so a file the demo cannot run starts
        // no process.
        if (m_wiring.usesDefaultHost)
            throw std::runtime_error(m_layout.wiringPath + ": every name needs its host here");
        for (const auto& host : m_wiring.declaredHosts)
            if (host.program.empty())
                throw std::runtime_error(m_layout.wiringPath + ":" + std::to_string(host.line) +
                                         ": host " + host.name +
                                         " needs a run part for the demo to start it");
        startSupervisor();
        if (!waitUntilUp(interrupted)) return false;
        // The order is fixed from here: connectDriver and the service URLs use the places that
        // findComponents fills in.
        findComponents(m_wiring.hosts);
        connectDriver();
        m_planner = service<ComFrmCtrl>(m_control.url("com_brisko"));
        m_solver = service<ComSolver>(m_dls.url("com_solver"));
        // An interrupt during the last steps still counts as an interrupted start.
        return !interrupted;
    }

    DemoDriver& driver() override { return *m_driver; }

    std::string describe() override {
        std::string text = "components";
        for (const Placed* p : {&m_simulator, &m_kinematics, &m_control, &m_dls})
            text += " " + p->instance + " (" + p->host + ")";
        return text + " " + m_driver->instanceName() + " running at " + m_manager.endpointUrl();
    }

    // Nothing to do: build() has already resolved the services, and this loop has no transform to
    // set.
    void prepare() override {}
    ComFrmCtrl_ptr planner() override { return m_planner.in(); }
    ComSolver_ptr solver() override { return m_solver.in(); }

    // Activates only what findComponents saw inactive. That state is a snapshot taken in build()
    // and is not refreshed.
    void startMeasuring() override {
        // The wiring file normally activates these already.
        for (const Placed* p : {&m_simulator, &m_kinematics})
            if (!m_active[p->instance]) control(p->host)->activate(p->instance.c_str());
        m_driver->activate();
    }

    void startControl() override {
        control(m_control.host)->activate(m_control.instance.c_str());
        control(m_dls.host)->activate(m_dls.instance.c_str());
    }

    bool stop() override {
        // The driver first, so no homing velocity follows the zero one.
        m_driver->deactivate();
        std::ostringstream output;
        // Zero means success. Output and errors share one stream, so the line printed on failure
        // is the last of either.
        if (compctl::stopHosts(m_session, m_wiring.hosts, output, output) == 0) return true;
        std::fprintf(stderr, "armdemo: compctl stop failed: %s\n", lastLine(output.str()).c_str());
        return false;
    }

  private:
    // The supervisor (`compctl up` as a library call) on a thread of its own,
    // on the manager's ORB: it starts the file's hosts, applies the file and
    // keeps it applied while the demo runs. Its event lines are printed.
    void startSupervisor() {
        compctl::SuperviseOptions options;
        options.programDir = m_layout.programDir;
        options.logDir = m_layout.logDir;
        options.keysDir = m_layout.keysDir;
        // The lock is needed because the supervisor's thread may call this while waitUntilUp reads
        // the list. Printing comes before it, so slow output does not hold up the reader.
        options.onEvent = [this](const std::string& line) {
            std::printf("armdemo: %s\n", line.c_str());
            std::fflush(stdout);
            const std::lock_guard<std::mutex> lock(m_eventsMutex);
            m_events.push_back(line);
        };
        // Set before the thread starts, so the destructor runs `down` even if the supervisor fails
        // after starting some of the hosts.
        m_supervised = true;
        // options is copied, because the local one ends with this method. The rest is reached
        // through this, so the thread must be joined before the object goes.
        m_supervisor = std::thread([this, options] {
            std::ostringstream ignored;  // every line also reaches onEvent
            std::ostringstream errors;
            if (compctl::superviseWiring(m_manager.getORB(), m_wiring, m_layout.wiringPath, options,
                                         ignored, errors, m_stopSupervisor) != 0) {
                // Message and flag change under one lock, so waitUntilUp sees both or neither.
                const std::lock_guard<std::mutex> lock(m_eventsMutex);
                m_events.push_back("compctl up: " + lastLine(errors.str()));
                m_supervisorFailed = true;
            }
        });
    }

    // Harmless when no thread was started, as joinable() is then false. Destroying a running
    // thread without the join would terminate the program.
    void stopSupervisor() {
        m_stopSupervisor = true;
        if (m_supervisor.joinable()) m_supervisor.join();
    }

    // Until `compctl status` finds nothing missing. Throws with the line that
    // says why when a host exits while starting or HOST_START_SECONDS pass.
    bool waitUntilUp(const std::atomic<bool>& interrupted) {
        const auto start = std::chrono::steady_clock::now();
        while (!interrupted) {
            {
                // Held for the scan only; during the status call and the sleep the supervisor can
                // add events.
                const std::lock_guard<std::mutex> lock(m_eventsMutex);
                for (const std::string& line : m_events) {
                    // A host that ends by itself while starting will not do better
                    // on the next try (a port taken, a module missing).
                    if (!m_supervisorFailed && line.find(": exited (status") == std::string::npos)
                        continue;
                    std::string why = line;
                    if (why.find("cannot listen") != std::string::npos)
                        why += "; is the port taken?";
                    throw std::runtime_error(why);
                }
            }
            std::ostringstream output;
            // The short timeout keeps a host that does not answer yet from using up the waiting
            // time, and lets an interrupt be noticed sooner.
            if (runCompctlHere({"--timeout", "500", "status", m_layout.wiringPath}, output) == 0)
                return true;
            if (std::chrono::steady_clock::now() - start >
                std::chrono::duration<double>(HOST_START_SECONDS))
                throw std::runtime_error("the hosts did not come up within " +
                                         std::to_string(int(HOST_START_SECONDS)) +
                                         " s: " + lastLine(output.str()));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // A compctl command over the file's hosts, with the layout's host aliases
    // and keys (this process's ORB already uses them).
    int runCompctlHere(std::vector<std::string> args, std::ostream& output) {
        // With keys and one alias, status PATH becomes --keys DIR --as NAME status PATH
        // --host-alias A=H:P. args is a copy, so the caller's list is not changed.
        if (!m_layout.keysDir.empty())
            args.insert(args.begin(), {"--keys", m_layout.keysDir, "--as", m_layout.operatorName});
        for (const auto& [alias, address] : m_layout.hostAliases)
            args.insert(args.end(), {"--host-alias", alias + "=" + address});
        return compctl::runCompctl(m_manager.getORB(), args, output, output);
    }

    RTC::Control_ptr control(const std::string& host) { return m_session.control(host); }

    template <class T>
    typename T::_ptr_type service(const std::string& url) {
        CORBA::Object_var object =
            m_manager.getORB()->string_to_object(RTC::transportUrl(url).c_str());
        // Set before _narrow, which may itself have to ask the host for the object's type.
        omniORB::setClientCallTimeout(object, CALL_TIMEOUT_MS);
        typename T::_var_type typed = T::_narrow(object);
        if (CORBA::is_nil(typed)) throw std::runtime_error("no service at " + url);
        // _retn passes ownership to the caller, whose _var member releases the reference.
        return typed._retn();
    }

    void findComponents(const std::vector<std::string>& hosts) {
        // Maps each type to the member it fills, so writing through an entry sets the member
        // itself.
        std::map<std::string, Placed*> byType = {{"halmir", &m_simulator},
                                                 {"kelda", &m_kinematics},
                                                 {"brisko", &m_control},
                                                 {"solver", &m_dls}};
        for (const std::string& host : hosts) {
            RTC::ComponentStateSeq_var list = control(host)->list();
            for (CORBA::ULong i = 0; i < list->length(); ++i) {
                const RTC::ComponentState& c = list[i];
                auto role = byType.find(c.type.in());
                // The first component of a type wins, in host order: a second kelda is skipped and
                // does not enter m_active. A non-empty host marks the role as taken.
                if (role == byType.end() || !role->second->host.empty()) continue;
                *role->second = Placed{host, c.name.in()};
                m_active[c.name.in()] = std::string(c.state.in()) == "active";
            }
        }
        // The map is sorted by type, so if halmir and solver are both absent, the message names
        // halmir.
        for (const auto& [type, placed] : byType)
            if (placed->host.empty())
                throw std::runtime_error(m_layout.wiringPath + " sets up no " + type +
                                         " component");
    }

    void connectDriver() {
        RTC::RTObject_impl* created = m_manager.createComponent("driver");
        if (!created) throw std::runtime_error("cannot create the driver");
        m_driver = static_cast<DemoDriver*>(created);
        // The scheme is cut off because url() puts it back: corbaloc::H:P becomes H:P.
        const Placed self{m_manager.endpointUrl().substr(std::string("corbaloc::").size()),
                          m_driver->instanceName()};
        const RTC::ConnectionPolicy policy = RTC::defaultConnectionPolicy();
        // A connection is made from the side that owns the out-port. These three out-ports live in
        // the hosts, so each host is asked to connect to the driver; the driver's own two go
        // through the manager below.
        const struct {
            const Placed& from;
            const char* out;
            const char* in;
        } feeds[] = {{m_kinematics, "frame", "frame"},
                     {m_control, "state", "state"},
                     {m_simulator, "th", "th"}};
        for (const auto& f : feeds) {
            const std::string out = f.from.instance + "." + f.out;
            try {
                control(f.from.host)->connect(out.c_str(), self.url(f.in).c_str(), policy);
            } catch (const RTC::ControlError& e) {
                // Rethrown with the connection's name in it. Other CORBA exceptions, such as a
                // timeout, pass on to makeProcessLoop.
                throw std::runtime_error("connecting " + out + " at " + f.from.host +
                                         " to the driver: " + e.reason.in());
            }
        }
        const struct {
            const char* out;
            std::string in;
        } sends[] = {{"ref", m_control.url("ref_frm")}, {"vel", m_simulator.url("vel")}};
        for (const auto& s : sends) {
            std::string why;
            if (!m_manager.connectRemote(*m_driver->findOutPort(s.out), s.in, policy, &why))
                throw std::runtime_error(std::string("connecting the driver's ") + s.out + " to " +
                                         s.in + ": " + why);
        }
    }

    RTC::Manager& m_manager;
    ProcessLayout m_layout;
    compctl::Session m_session;  // on the manager's ORB
    compctl::Wiring m_wiring;    // the file, host aliases overridden
    std::thread m_supervisor;
    std::atomic<bool> m_stopSupervisor{false};
    bool m_supervised = false;  // a supervisor ran: its hosts go with `down`
    std::mutex m_eventsMutex;
    std::vector<std::string> m_events;  // the supervisor's lines so far
    bool m_supervisorFailed = false;    // guarded by m_eventsMutex
    Placed m_simulator, m_kinematics, m_control, m_dls;
    std::map<std::string, bool> m_active;  // by instance, as found
    // Null until connectDriver has created it; the destructor tests this, since build() can fail
    // earlier.
    DemoDriver* m_driver = nullptr;
    ComFrmCtrl_var m_planner;
    ComSolver_var m_solver;
};

}  // namespace

std::unique_ptr<DemoLoop> makeProcessLoop(RTC::Manager& manager, const ProcessLayout& layout,
                                          const std::atomic<bool>& interrupted,
                                          std::string* error) {
    // connectDriver creates the driver by its type name, so this has to come before build().
    driverInit(&manager);
    auto loop = std::make_unique<ProcessLoop>(manager, layout);
    try {
        // False means interrupted, which main recognises by the null loop and the empty error.
        // ControlError is a CORBA exception too, so its handler must stand before the general one.
        // Leaving without returning the loop runs its destructor, which shuts down what was
        // started.
        if (loop->build(interrupted)) return loop;
        error->clear();
    } catch (const std::runtime_error& e) {
        *error = e.what();
    } catch (const RTC::ControlError& e) {
        *error = e.reason.in();
    } catch (const CORBA::Exception& e) {
        *error = std::string("a host did not answer: ") + e._name();
    }
    return nullptr;
}
