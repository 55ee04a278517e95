#include <rtc/RTObject.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace RTC {

namespace {
constexpr UniqueId EC_ID = 0;

void report(const RTObject_impl& rtc, const char* callback, const std::string& what) {
    std::fprintf(stderr, "rtc: %s: %s failed: %s\n",
                 rtc.instanceName().empty() ? "component" : rtc.instanceName().c_str(), callback,
                 what.c_str());
}
}  // namespace

const char* toString(LifeCycleState state) {
    switch (state) {
        case LifeCycleState::Created:
            return "created";
        case LifeCycleState::Inactive:
            return "inactive";
        case LifeCycleState::Active:
            return "active";
        case LifeCycleState::Error:
            return "error";
        case LifeCycleState::Finalized:
            return "finalized";
    }
    return "unknown";
}

// The execution context of one component: the state machine, and (unless
// manual) the thread that runs every lifecycle callback.
class RTObject_impl::ExecutionContext {
  public:
    enum class Command { None, Activate, Deactivate, Reset, SetRate, Stop };

    ExecutionContext(RTObject_impl& rtc, const ExecutionOptions& options)
        : m_rtc(rtc), m_manual(options.manual), m_rate(options.rateHz) {
        if (!m_manual) {
            // The thread waits for m_mutex, so it never sees m_threadId unset.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_thread = std::thread([this] { loop(); });
            m_threadId = m_thread.get_id();
        } else {
            invoke("onStartup", [&] { return m_rtc.onStartup(EC_ID); });
        }
    }

    ~ExecutionContext() { stop(); }

    LifeCycleState state() const { return m_state.load(); }
    void setState(LifeCycleState s) { m_state.store(s); }
    double rate() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rate;
    }

    // Runs `command` on the context's thread and waits for its result.
    ReturnCode_t request(Command command, double rate = 0.0) {
        if (m_manual || std::this_thread::get_id() == m_threadId) return run(command, rate);
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stopped) return PRECONDITION_NOT_MET;
        m_idle.wait(lock, [&] { return m_command == Command::None; });
        m_command = command;
        m_commandRate = rate;
        const std::uint64_t ticket = ++m_requested;
        m_wake.notify_all();
        m_idle.wait(lock, [&] { return m_completed >= ticket; });
        return m_result;
    }

    void stop() {
        if (m_manual) {
            if (!m_stopped) {
                m_stopped = true;
                invoke("onShutdown", [&] { return m_rtc.onShutdown(EC_ID); });
            }
            return;
        }
        if (m_thread.joinable()) {
            if (std::this_thread::get_id() == m_threadId) return;  // cannot join itself
            request(Command::Stop);
            m_thread.join();
        }
    }

    void tick() { executeOnce(); }

  private:
    template <class F>
    ReturnCode_t invoke(const char* name, F&& callback) {
        try {
            const ReturnCode_t rc = callback();
            if (rc != RTC_OK) report(m_rtc, name, std::string("returned ") + toString(rc));
            return rc;
        } catch (...) {
            report(m_rtc, name, "raised " + detail::describeCurrentException());
            return RTC_ERROR;
        }
    }

    // Closes the publishing gate and waits until no write() is in flight.
    void closeGate() {
        m_rtc.m_publishing.store(false, std::memory_order_seq_cst);
        for (OutPortBase* port : m_rtc.m_outPorts) port->waitIdle();
    }

    void enterError() {
        closeGate();
        invoke("onAborting", [&] { return m_rtc.onAborting(EC_ID); });
        setState(LifeCycleState::Error);
    }

    ReturnCode_t run(Command command, double rate) {
        switch (command) {
            case Command::Activate: {
                if (state() != LifeCycleState::Inactive) return PRECONDITION_NOT_MET;
                m_rtc.m_publishing.store(true, std::memory_order_seq_cst);
                if (invoke("onActivated", [&] { return m_rtc.onActivated(EC_ID); }) != RTC_OK) {
                    enterError();
                    return RTC_ERROR;
                }
                m_next = std::chrono::steady_clock::now();
                setState(LifeCycleState::Active);
                return RTC_OK;
            }
            case Command::Deactivate: {
                if (state() != LifeCycleState::Active) return PRECONDITION_NOT_MET;
                closeGate();
                if (invoke("onDeactivated", [&] { return m_rtc.onDeactivated(EC_ID); }) != RTC_OK) {
                    enterError();
                    return RTC_ERROR;
                }
                setState(LifeCycleState::Inactive);
                return RTC_OK;
            }
            case Command::Reset: {
                if (state() != LifeCycleState::Error) return PRECONDITION_NOT_MET;
                if (invoke("onReset", [&] { return m_rtc.onReset(EC_ID); }) != RTC_OK)
                    return RTC_ERROR;
                setState(LifeCycleState::Inactive);
                return RTC_OK;
            }
            case Command::SetRate: {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_rate = rate;
                }
                return invoke("onRateChanged", [&] { return m_rtc.onRateChanged(EC_ID); });
            }
            case Command::Stop:
            case Command::None:
                return RTC_OK;
        }
        return RTC_OK;
    }

    void executeOnce() {
        const LifeCycleState s = state();
        if (s == LifeCycleState::Active) {
            if (invoke("onExecute", [&] { return m_rtc.onExecute(EC_ID); }) != RTC_OK) {
                enterError();
                return;
            }
            invoke("onStateUpdate", [&] { return m_rtc.onStateUpdate(EC_ID); });
        } else if (s == LifeCycleState::Error) {
            invoke("onError", [&] { return m_rtc.onError(EC_ID); });
        }
    }

    void loop() {
        { std::lock_guard<std::mutex> started(m_mutex); }
        invoke("onStartup", [&] { return m_rtc.onStartup(EC_ID); });
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_command != Command::None) {
                const Command command = m_command;
                const double rate = m_commandRate;
                lock.unlock();
                const ReturnCode_t result = run(command, rate);
                lock.lock();
                m_result = result;
                m_command = Command::None;
                m_completed = m_requested;
                m_idle.notify_all();
                if (command == Command::Stop) break;
                continue;
            }
            const LifeCycleState s = state();
            if (s != LifeCycleState::Active && s != LifeCycleState::Error) {
                m_wake.wait(lock, [&] { return m_command != Command::None; });
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now < m_next) {
                m_wake.wait_until(lock, m_next, [&] { return m_command != Command::None; });
                continue;
            }
            const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(m_rate > 0 ? 1.0 / m_rate : 0.01));
            lock.unlock();
            executeOnce();
            lock.lock();
            // Keep the period; after an overrun start afresh instead of catching up.
            m_next += period;
            const auto after = std::chrono::steady_clock::now();
            if (m_next < after) m_next = after;
        }
        m_stopped = true;
        lock.unlock();
        invoke("onShutdown", [&] { return m_rtc.onShutdown(EC_ID); });
    }

    RTObject_impl& m_rtc;
    const bool m_manual;
    std::atomic<LifeCycleState> m_state{LifeCycleState::Inactive};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    Command m_command = Command::None;
    double m_commandRate = 0.0;
    double m_rate;
    ReturnCode_t m_result = RTC_OK;
    std::uint64_t m_requested = 0, m_completed = 0;
    bool m_stopped = false;
    std::chrono::steady_clock::time_point m_next{};
    std::thread m_thread;
    std::thread::id m_threadId;
};

RTObject_impl::RTObject_impl(Manager* manager) : m_pManager(manager) {}

RTObject_impl::~RTObject_impl() {
    if (m_ec) {
        std::fprintf(stderr, "rtc: %s destroyed without finalize\n", m_instanceName.c_str());
        m_ec->stop();
    }
}

ReturnCode_t RTObject_impl::onInitialize() { return RTC_OK; }
ReturnCode_t RTObject_impl::onFinalize() { return RTC_OK; }
ReturnCode_t RTObject_impl::onStartup(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onShutdown(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onActivated(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onDeactivated(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onExecute(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onAborting(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onError(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onReset(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onStateUpdate(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onRateChanged(UniqueId) { return RTC_OK; }

bool RTObject_impl::registerInPort(const char* name, InPortBase& port) {
    if (findInPort(name)) return false;
    port.setOwner(this);
    m_inPorts.push_back(&port);
    return true;
}

bool RTObject_impl::registerOutPort(const char* name, OutPortBase& port) {
    if (findOutPort(name)) return false;
    port.setOwner(this);
    port.bindOwner(m_mutex, m_publishing);
    m_outPorts.push_back(&port);
    return true;
}

bool RTObject_impl::registerPort(CorbaPort& port) {
    for (CorbaPort* p : m_corbaPorts)
        if (p->name() == port.name()) return false;
    port.setOwner(this);
    m_corbaPorts.push_back(&port);
    return true;
}

InPortBase* RTObject_impl::findInPort(const std::string& name) const {
    for (InPortBase* p : m_inPorts)
        if (p->name() == name) return p;
    return nullptr;
}

OutPortBase* RTObject_impl::findOutPort(const std::string& name) const {
    for (OutPortBase* p : m_outPorts)
        if (p->name() == name) return p;
    return nullptr;
}

ReturnCode_t RTObject_impl::initialize(const ExecutionOptions& options) {
    if (m_ec || state() == LifeCycleState::Finalized) return PRECONDITION_NOT_MET;
    ReturnCode_t rc;
    try {
        rc = onInitialize();
    } catch (...) {
        report(*this, "onInitialize", "raised " + detail::describeCurrentException());
        return RTC_ERROR;
    }
    if (rc != RTC_OK) {
        report(*this, "onInitialize", std::string("returned ") + toString(rc));
        return rc;
    }
    m_ec = std::make_unique<ExecutionContext>(*this, options);
    return RTC_OK;
}

ReturnCode_t RTObject_impl::activate() {
    return m_ec ? m_ec->request(ExecutionContext::Command::Activate) : PRECONDITION_NOT_MET;
}
ReturnCode_t RTObject_impl::deactivate() {
    return m_ec ? m_ec->request(ExecutionContext::Command::Deactivate) : PRECONDITION_NOT_MET;
}
ReturnCode_t RTObject_impl::reset() {
    return m_ec ? m_ec->request(ExecutionContext::Command::Reset) : PRECONDITION_NOT_MET;
}
ReturnCode_t RTObject_impl::setRate(double hz) {
    if (!(hz > 0.0)) return BAD_PARAMETER;
    return m_ec ? m_ec->request(ExecutionContext::Command::SetRate, hz) : PRECONDITION_NOT_MET;
}

void RTObject_impl::tick() {
    if (m_ec) m_ec->tick();
}

LifeCycleState RTObject_impl::state() const {
    if (m_finalized) return LifeCycleState::Finalized;
    return m_ec ? m_ec->state() : LifeCycleState::Created;
}

double RTObject_impl::rate() const { return m_ec ? m_ec->rate() : 0.0; }

void RTObject_impl::stopExecution() {
    if (!m_ec) return;
    if (m_ec->state() == LifeCycleState::Active) deactivate();
    m_ec->stop();
}

ReturnCode_t RTObject_impl::finalize() {
    if (m_finalized) return RTC_OK;
    stopExecution();
    // No sample may reach the component once its parts start to go.
    for (InPortBase* port : m_inPorts) port->disconnectSources();
    for (OutPortBase* port : m_outPorts) port->disconnectAll();
    ReturnCode_t rc = RTC_OK;
    if (m_ec) {
        try {
            rc = onFinalize();
        } catch (...) {
            report(*this, "onFinalize", "raised " + detail::describeCurrentException());
            rc = RTC_ERROR;
        }
        m_ec.reset();
    }
    m_finalized = true;
    return rc;
}

}  // namespace RTC
