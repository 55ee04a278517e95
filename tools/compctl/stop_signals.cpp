/*
 * Routes SIGINT and SIGTERM into one process-wide flag for the lifetime of a StopSignals object.
 */
#include "stop_signals.h"

namespace compctl {

namespace {

std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void requestStop(int) { g_stopRequested.store(true); }

}  // namespace

StopSignals::StopSignals() {
    // Cleared before the handlers go in: an earlier request is forgotten, but a signal arriving
    // after installation is not lost.
    g_stopRequested.store(false);
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &m_oldInt);
    sigaction(SIGTERM, &action, &m_oldTerm);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &m_oldInt, nullptr);
    sigaction(SIGTERM, &m_oldTerm, nullptr);
}

const std::atomic<bool>& StopSignals::requested() const { return g_stopRequested; }

}  // namespace compctl
