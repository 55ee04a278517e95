// The execution context of one component: its lifecycle state machine and
// (unless manual) the thread that runs every lifecycle callback, one at a
// time, at the component's rate. Requests from other threads are handed to
// that thread and wait for their result. See rtc/RTObject.h.
#pragma once

#include <rtc/RTObject.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace RTC {

namespace detail {
// One line on stderr: a lifecycle callback of `rtc` failed.
void reportCallbackFailure(const RTObject_impl& rtc, const char* callback, const std::string& what);
}  // namespace detail

class RTObject_impl::ExecutionContext {
  public:
    enum class Command { None, Activate, Deactivate, Reset, SetRate, Stop };

    // Starts the thread (or, in manual mode, runs onStartup at once).
    // options.rateHz must be a valid rate (isValidRate).
    ExecutionContext(RTObject_impl& rtc, const ExecutionOptions& options);
    ~ExecutionContext() { stop(); }

    LifeCycleState state() const { return m_state.load(); }
    double rate() const;
    // Executions per second of the context's thread over its last full
    // window of about one second; 0 while it does not execute (inactive,
    // manual mode, or its first window not yet over).
    double measuredRate() const;

    // Runs `command` on the context's thread and waits for its result.
    ReturnCode_t request(Command command, double rate = 0.0);
    // Deactivation is the caller's business; this ends the thread (onShutdown).
    void stop();
    // Manual mode: one period.
    void tick() { executeOnce(); }

  private:
    template <class F>
    ReturnCode_t invoke(const char* name, F&& callback);
    void setState(LifeCycleState s) { m_state.store(s); }
    void closeGate();
    void enterError();
    ReturnCode_t run(Command command, double rate);
    void executeOnce();
    void loop();
    // Counts one execution of the thread that ended at `now` (m_mutex held).
    void countExecution(std::chrono::steady_clock::time_point now);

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
    // The measured rate (under m_mutex): executions since the window opened.
    bool m_windowOpen = false;
    std::chrono::steady_clock::time_point m_windowStart{};
    std::uint64_t m_windowExecutions = 0;
    double m_measuredHz = 0.0;
    std::thread m_thread;
    std::thread::id m_threadId;
};

}  // namespace RTC
