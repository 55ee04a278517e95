// Ctrl-C and SIGTERM for a command that runs until told to stop (`echo`,
// `up`): while a StopSignals lives, either signal raises its flag, which the
// command checks between its waits; the old handlers come back after.
#pragma once

#include <signal.h>

#include <atomic>

namespace compctl {

class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Raised by SIGINT or SIGTERM (lock-free, so the handler may set it).
    const std::atomic<bool>& requested() const;

  private:
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
};

}  // namespace compctl
