/*
 * Drives one component's lifecycle callbacks and maps the component's public operations onto that
 * engine. Unless manual, a request from another thread goes into a single command slot under
 * m_mutex; loop() picks it up, run() makes the state transition, and the caller waits for the
 * result. With no command pending, loop() calls executeOnce() each period while the component is
 * active or in error. m_mutex is released while callbacks run, so they may call back into the
 * context. initialize() must succeed before the other operations have a context to work on, and
 * finalize() stops and removes it.
 */
#include "host/ExecutionContext.h"

#include <rtc/Clock.h>
#include <rtc/ExceptionWords.h>
#include <rtc/detail/WriteRecord.h>

#include <cstdio>

namespace RTC {

namespace {
constexpr UniqueId EC_ID = 0;
}  // namespace

namespace detail {
void reportCallbackFailure(const RTObject_impl& rtc, const char* callback,
                           const std::string& what) {
    std::fprintf(stderr, "rtc: %s: %s failed: %s\n",
                 rtc.instanceName().empty() ? "component" : rtc.instanceName().c_str(), callback,
                 what.c_str());
}
}  // namespace detail

RTObject_impl::ExecutionContext::ExecutionContext(RTObject_impl& rtc,
                                                  const ExecutionOptions& options)
    : m_rtc(rtc), m_manual(options.manual), m_rate(options.rateHz) {
    if (!m_manual) {
        // The thread waits for m_mutex, so it never sees m_threadId unset.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_thread = std::thread([this] { loop(); });
        m_threadId = m_thread.get_id();
    } else {
        // Runs on the constructing thread while m_ec is still unset, so a lifecycle request made
        // from onStartup is refused. A failure is only reported; the component still begins
        // Inactive.
        invoke("onStartup", [&] { return m_rtc.onStartup(EC_ID); });
    }
}

double RTObject_impl::ExecutionContext::rate() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rate;
}

namespace {
// The measured rate counts executions over windows of this length.
constexpr std::chrono::seconds MEASURE_WINDOW{1};
}  // namespace

double RTObject_impl::ExecutionContext::measuredRate() const {
    const LifeCycleState s = state();
    if (s != LifeCycleState::Active && s != LifeCycleState::Error) return 0.0;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A window that has stayed open for long (an execution that takes that
    // long) shows what it has counted so far instead of an older window.
    const std::chrono::duration<double> open = std::chrono::steady_clock::now() - m_windowStart;
    // Three executions followed by one that is still running when the window is 4 s old read as 3
    // / 4 = 0.75 Hz.
    if (m_windowOpen && open > 2 * MEASURE_WINDOW)
        return static_cast<double>(m_windowExecutions) / open.count();
    return m_measuredHz;
}

void RTObject_impl::ExecutionContext::countExecution(std::chrono::steady_clock::time_point now) {
    // The first execution only marks the start and is not counted: eleven ends spaced 0.1 s apart
    // span ten periods, giving 10 / 1.0 s = 10 Hz.
    if (!m_windowOpen) {
        m_windowOpen = true;
        m_windowStart = now;
        m_windowExecutions = 0;
        return;
    }
    ++m_windowExecutions;
    const std::chrono::duration<double> elapsed = now - m_windowStart;
    if (elapsed < MEASURE_WINDOW) return;
    m_measuredHz = static_cast<double>(m_windowExecutions) / elapsed.count();
    m_windowStart = now;
    m_windowExecutions = 0;
}

ReturnCode_t RTObject_impl::ExecutionContext::request(Command command, double rate) {
    // A callback that asks for a transition is already on the context's thread and would wait for
    // itself, so the command runs in place. Manual mode has no thread to hand it to.
    if (m_manual || std::this_thread::get_id() == m_threadId) return run(command, rate);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopped) return PRECONDITION_NOT_MET;
    m_idle.wait(lock, [&] { return m_command == Command::None; });
    m_command = command;
    m_commandRate = rate;
    // Waiting for an empty slot would not do, as another caller may refill it first. The third
    // request gets ticket 3 and waits until loop() has copied that count into m_completed.
    const std::uint64_t ticket = ++m_requested;
    m_wake.notify_all();
    m_idle.wait(lock, [&] { return m_completed >= ticket; });
    return m_result;
}

void RTObject_impl::ExecutionContext::stop() {
    if (m_manual) {
        if (!m_stopped) {
            m_stopped = true;
            invoke("onShutdown", [&] { return m_rtc.onShutdown(EC_ID); });
        }
        return;
    }
    if (m_thread.joinable()) {
        if (std::this_thread::get_id() == m_threadId) return;  // cannot join itself
        // request() returns once loop() has taken the Stop; join() then waits for onShutdown,
        // which loop() runs after its last command.
        request(Command::Stop);
        m_thread.join();
    }
}

// Turns an exception into a report and RTC_ERROR, so callers have just a return code to test and a
// throwing callback does not end the context's thread.
template <class F>
ReturnCode_t RTObject_impl::ExecutionContext::invoke(const char* name, F&& callback) {
    // What the callback publishes carries the time it was called (a stamp:
    // the wall clock).
    const Time now = wallClock().now();
    const detail::StampScope stamp(now);
    try {
        const ReturnCode_t rc = callback();
        if (rc != RTC_OK)
            detail::reportCallbackFailure(m_rtc, name, std::string("returned ") + toString(rc));
        return rc;
    } catch (...) {
        detail::reportCallbackFailure(m_rtc, name, "raised " + describeCurrentException());
        return RTC_ERROR;
    }
}

// Closes the publishing gate and waits until no write() is in flight, nor
// the delivery of a sample one left for another thread (a stop callback's
// last sample among them). The gate closes only after the callback that
// turns the component inactive (onDeactivated, or onAborting and the first
// onError), so that its write callbacks see it inactive before they can no
// longer publish.
void RTObject_impl::ExecutionContext::closeGate() {
    m_rtc.m_publishing.store(false, std::memory_order_seq_cst);
    // The address of the component's m_mutex is the key of its writes; nothing is locked through
    // it here. The calling thread's own writes are passed over, so it does not wait for itself.
    detail::waitForWrites(&m_rtc.m_mutex, detail::WriteWait::WHOLE_WRITE);
}

// Shared by the failures of onActivated, onDeactivated and onExecute. onAborting still sees the
// state from before the failure, onError already sees Error. Their own failures are reported but
// change nothing further.
void RTObject_impl::ExecutionContext::enterError() {
    invoke("onAborting", [&] { return m_rtc.onAborting(EC_ID); });
    setState(LifeCycleState::Error);
    invoke("onError", [&] { return m_rtc.onError(EC_ID); });
    closeGate();
}

ReturnCode_t RTObject_impl::ExecutionContext::run(Command command, double rate) {
    switch (command) {
        case Command::Activate: {
            if (state() != LifeCycleState::Inactive) return PRECONDITION_NOT_MET;
            // The gate opens ahead of the callback, so onActivated can already publish, though the
            // state stays Inactive until it succeeds.
            m_rtc.m_publishing.store(true, std::memory_order_seq_cst);
            if (invoke("onActivated", [&] { return m_rtc.onActivated(EC_ID); }) != RTC_OK) {
                enterError();
                return RTC_ERROR;
            }
            // Makes the first execution due at once instead of on a schedule left from an earlier
            // activation.
            m_next = std::chrono::steady_clock::now();
            setState(LifeCycleState::Active);
            return RTC_OK;
        }
        case Command::Deactivate: {
            if (state() != LifeCycleState::Active) return PRECONDITION_NOT_MET;
            if (invoke("onDeactivated", [&] { return m_rtc.onDeactivated(EC_ID); }) != RTC_OK) {
                enterError();
                return RTC_ERROR;
            }
            closeGate();
            setState(LifeCycleState::Inactive);
            return RTC_OK;
        }
        case Command::Reset: {
            if (state() != LifeCycleState::Error) return PRECONDITION_NOT_MET;
            // A failed onReset leaves the component in Error, so the reset can be asked for again.
            if (invoke("onReset", [&] { return m_rtc.onReset(EC_ID); }) != RTC_OK) return RTC_ERROR;
            setState(LifeCycleState::Inactive);
            return RTC_OK;
        }
        case Command::SetRate: {
            {
                // The lock covers just the assignment, as onRateChanged may call rate(), which
                // takes m_mutex itself. The new rate stays even if that callback fails.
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

void RTObject_impl::ExecutionContext::executeOnce() {
    const LifeCycleState s = state();
    if (s == LifeCycleState::Active) {
        if (invoke("onExecute", [&] { return m_rtc.onExecute(EC_ID); }) != RTC_OK) {
            enterError();
            return;
        }
        // Skipped after a failed onExecute. A failure here is only reported and does not lead to
        // Error.
        invoke("onStateUpdate", [&] { return m_rtc.onStateUpdate(EC_ID); });
    } else if (s == LifeCycleState::Error) {
        invoke("onError", [&] { return m_rtc.onError(EC_ID); });
    }
}

void RTObject_impl::ExecutionContext::loop() {
    { std::lock_guard<std::mutex> started(m_mutex); }
    invoke("onStartup", [&] { return m_rtc.onStartup(EC_ID); });
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_command != Command::None) {
            const Command command = m_command;
            const double rate = m_commandRate;
            // Callbacks may lock m_mutex, through rate() for instance, so it is not held during
            // the command. The slot stays occupied meanwhile, which keeps other callers from
            // posting.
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
            // Idle time must not count in the rate: the next activation opens a new window.
            m_windowOpen = false;
            m_measuredHz = 0.0;
            m_wake.wait(lock, [&] { return m_command != Command::None; });
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now < m_next) {
            m_wake.wait_until(lock, m_next, [&] { return m_command != Command::None; });
            continue;
        }
        // The rate is in range (isValidRate), so the period fits the clock.
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / m_rate));
        // The period was computed under the lock, so a rate set from within the callback applies
        // from the following period.
        lock.unlock();
        executeOnce();
        lock.lock();
        // Keep the period; after an overrun start afresh instead of catching up.
        m_next += period;
        const auto after = std::chrono::steady_clock::now();
        countExecution(after);
        // At 10 Hz, an execution due at 0 s that ends at 0.03 s leaves the next at 0.1 s; one that
        // ends at 0.25 s makes the next due at 0.25 s, that is at once.
        if (m_next < after) m_next = after;
    }
    // A request that another thread begins from here on is refused with PRECONDITION_NOT_MET
    // instead of waiting on a loop that has ended.
    m_stopped = true;
    lock.unlock();
    invoke("onShutdown", [&] { return m_rtc.onShutdown(EC_ID); });
}

// The component operations that go through its execution context.

RTObject_impl::RTObject_impl(Manager* manager) : m_pManager(manager) {}

RTObject_impl::~RTObject_impl() {
    if (m_ec) {
        std::fprintf(stderr, "rtc: %s destroyed without finalize\n", m_instanceName.c_str());
        m_ec->stop();
    }
}

ReturnCode_t RTObject_impl::initialize(const ExecutionOptions& options) {
    if (m_ec || state() == LifeCycleState::Finalized) return PRECONDITION_NOT_MET;
    if (!isValidRate(options.rateHz)) return BAD_PARAMETER;
    ReturnCode_t rc;
    try {
        rc = onInitialize();
    } catch (...) {
        detail::reportCallbackFailure(*this, "onInitialize",
                                      "raised " + describeCurrentException());
        return RTC_ERROR;
    }
    if (rc != RTC_OK) {
        detail::reportCallbackFailure(*this, "onInitialize",
                                      std::string("returned ") + toString(rc));
        return rc;
    }
    // Created only after onInitialize has succeeded: a failed attempt leaves the state Created and
    // can be repeated.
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
    if (!isValidRate(hz)) return BAD_PARAMETER;
    return m_ec ? m_ec->request(ExecutionContext::Command::SetRate, hz) : PRECONDITION_NOT_MET;
}

void RTObject_impl::tick() {
    if (m_ec) m_ec->tick();
}

LifeCycleState RTObject_impl::state() const {
    // Tested first, because a finalized component has no context any more and would otherwise read
    // as Created.
    if (m_finalized) return LifeCycleState::Finalized;
    return m_ec ? m_ec->state() : LifeCycleState::Created;
}

double RTObject_impl::rate() const { return m_ec ? m_ec->rate() : 0.0; }

double RTObject_impl::measuredRate() const { return m_ec ? m_ec->measuredRate() : 0.0; }

void RTObject_impl::stopExecution() {
    if (!m_ec) return;
    // In Error there is nothing to deactivate, and enterError() has closed the gate already. The
    // context is stopped even if onDeactivated fails.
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
    // onFinalize runs only if initialize() had succeeded. The stopped context is kept until
    // afterwards, so state() still answers from it.
    if (m_ec) {
        try {
            rc = onFinalize();
        } catch (...) {
            detail::reportCallbackFailure(*this, "onFinalize",
                                          "raised " + describeCurrentException());
            rc = RTC_ERROR;
        }
        m_ec.reset();
    }
    // Set even if onFinalize failed; a further call returns RTC_OK without doing anything.
    m_finalized = true;
    return rc;
}

}  // namespace RTC
