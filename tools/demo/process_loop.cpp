#include "process_loop.h"

#include <Remote.hh>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>

#include "child_process.h"
#include "command_line.h"
#include "fleet.h"
#include "session.h"
#include "wiring.h"

namespace {

constexpr double HOST_START_SECONDS = 20.0;
constexpr CORBA::ULong CALL_TIMEOUT_MS = 2000;

// A component of the loop: its host ("H:P") and instance name.
struct Placed {
    std::string host, instance;
    std::string url(const std::string& port) const {
        return "corbaloc::" + host + "/" + instance + "." + port;
    }
};

// The last non-empty line of `text`, or "".
std::string lastLine(const std::string& text) {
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
        for (auto it = m_hosts.rbegin(); it != m_hosts.rend(); ++it) (*it)->stop();
    }

    // Everything up to a running loop with the driver connected; throws
    // std::runtime_error with one line, or returns false if interrupted.
    bool build(const std::atomic<bool>& interrupted) {
        std::string error;
        if (!compctl::loadWiring(m_layout.wiringPath, m_layout.hostAliases, &m_wiring, &error))
            throw std::runtime_error(error);
        if (m_wiring.usesDefaultHost)
            throw std::runtime_error(m_layout.wiringPath + ": every name needs its host here");
        for (const std::string& host : m_wiring.hosts)
            if (!startHost(host, programFor(m_wiring, host), interrupted)) return false;
        std::ostringstream output;
        if (compctl::applyWiring(m_session, m_wiring, m_layout.wiringPath,
                                 compctl::GlobalOptions().host, output, output) != 0)
            throw std::runtime_error("compctl apply failed: " + lastLine(output.str()));
        findComponents(m_wiring.hosts);
        connectDriver();
        m_planner = service<ComFrmCtrl>(m_control.url("com_brisko"));
        m_solver = service<ComSolver>(m_dls.url("com_solver"));
        return !interrupted;
    }

    DemoDriver& driver() override { return *m_driver; }

    std::string describe() override {
        std::string text = "components";
        for (const Placed* p : {&m_simulator, &m_kinematics, &m_control, &m_dls})
            text += " " + p->instance + " (" + p->host + ")";
        return text + " " + m_driver->instanceName() + " running at " + m_manager.endpointUrl();
    }

    void prepare() override {}
    ComFrmCtrl_ptr planner() override { return m_planner.in(); }
    ComSolver_ptr solver() override { return m_solver.in(); }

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
        if (compctl::stopHosts(m_session, m_wiring.hosts, output, output) == 0) return true;
        std::fprintf(stderr, "armdemo: compctl stop failed: %s\n", lastLine(output.str()).c_str());
        return false;
    }

  private:
    static std::string programFor(const compctl::Wiring& wiring, const std::string& host) {
        for (const auto& step : wiring.steps)
            for (const auto& t : step.command.targets)
                if (t.host == host && t.instance == "brisko0") return "briskoComp";
        return "comphost";
    }

    bool startHost(const std::string& host, const std::string& program,
                   const std::atomic<bool>& interrupted) {
        m_hosts.push_back(std::make_unique<ChildProcess>(
            m_layout.programDir + "/" + program, std::vector<std::string>{"--endpoint", host}));
        ChildProcess& child = *m_hosts.back();
        if (child.waitForLine("ready at ", HOST_START_SECONDS, &interrupted)) return true;
        if (interrupted) return false;
        std::string why = child.lastLine();
        if (why.empty())
            why = "no ready line within " + std::to_string(int(HOST_START_SECONDS)) + " s";
        if (why.find("cannot listen") != std::string::npos) why += "; is the port taken?";
        throw std::runtime_error(program + " for host " + host + " did not start: " + why);
    }

    RTC::Control_ptr control(const std::string& host) { return m_session.control(host); }

    template <class T>
    typename T::_ptr_type service(const std::string& url) {
        CORBA::Object_var object = m_manager.getORB()->string_to_object(url.c_str());
        omniORB::setClientCallTimeout(object, CALL_TIMEOUT_MS);
        typename T::_var_type typed = T::_narrow(object);
        if (CORBA::is_nil(typed)) throw std::runtime_error("no service at " + url);
        return typed._retn();
    }

    void findComponents(const std::vector<std::string>& hosts) {
        std::map<std::string, Placed*> byType = {{"halmir", &m_simulator},
                                                 {"kelda", &m_kinematics},
                                                 {"brisko", &m_control},
                                                 {"solver", &m_dls}};
        for (const std::string& host : hosts) {
            RTC::ComponentStateSeq_var list = control(host)->list();
            for (CORBA::ULong i = 0; i < list->length(); ++i) {
                const RTC::ComponentState& c = list[i];
                auto role = byType.find(c.type.in());
                if (role == byType.end() || !role->second->host.empty()) continue;
                *role->second = Placed{host, c.name.in()};
                m_active[c.name.in()] = std::string(c.state.in()) == "active";
            }
        }
        for (const auto& [type, placed] : byType)
            if (placed->host.empty())
                throw std::runtime_error(m_layout.wiringPath + " sets up no " + type +
                                         " component");
    }

    void connectDriver() {
        RTC::RTObject_impl* created = m_manager.createComponent("driver");
        if (!created) throw std::runtime_error("cannot create the driver");
        m_driver = static_cast<DemoDriver*>(created);
        const Placed self{m_manager.endpointUrl().substr(std::string("corbaloc::").size()),
                          m_driver->instanceName()};
        const RTC::ConnectionPolicy policy = RTC::defaultConnectionPolicy();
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
    compctl::Session m_session;                          // on the manager's ORB
    compctl::Wiring m_wiring;                            // the file, host aliases overridden
    std::vector<std::unique_ptr<ChildProcess>> m_hosts;  // in start order
    Placed m_simulator, m_kinematics, m_control, m_dls;
    std::map<std::string, bool> m_active;  // by instance, as found
    DemoDriver* m_driver = nullptr;
    ComFrmCtrl_var m_planner;
    ComSolver_var m_solver;
};

}  // namespace

std::unique_ptr<DemoLoop> makeProcessLoop(RTC::Manager& manager, const ProcessLayout& layout,
                                          const std::atomic<bool>& interrupted,
                                          std::string* error) {
    driverInit(&manager);
    auto loop = std::make_unique<ProcessLoop>(manager, layout);
    try {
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
