/*
 * Waits synchronously for a fixed signal set and passes each signal to the handler, until that
 * returns false or a stop flag is seen.
 */
#include "host/SignalThread.h"

#include <signal.h>

namespace RTC {
namespace detail {

namespace {
// SIGHUP (the terminal went away) ends a host like SIGTERM does: cleanly.
sigset_t takenSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}
}  // namespace

void SignalThread::start(Handler handler) {
    m_handler = std::move(handler);
    const sigset_t set = takenSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Held across pthread_create, so a handler that calls stop() at once waits until m_thread and
    // m_running are set.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (pthread_create(&m_thread, nullptr, &SignalThread::run, this) == 0) m_running = true;
}

void* SignalThread::run(void* self) {
    SignalThread& thread = *static_cast<SignalThread*>(self);
    const sigset_t set = takenSignals();
    for (;;) {
        int sig = 0;
        sigwait(&set, &sig);
        if (thread.m_stopping.load()) return nullptr;
        // The second check ends the loop when the handler called stop() yet returned true.
        if (!thread.m_handler(sig) || thread.m_stopping.load()) return nullptr;
    }
}

void SignalThread::stop() {
    m_stopping.store(true);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // On the signal thread m_running stays true, so a later stop() still joins.
        if (!m_running || pthread_equal(pthread_self(), m_thread)) return;
        m_running = false;
    }
    pthread_kill(m_thread, SIGTERM);  // wakes sigwait; the thread sees m_stopping
    pthread_join(m_thread, nullptr);
}

}  // namespace detail
}  // namespace RTC
