// The runtime's signal thread. SIGINT, SIGTERM and SIGHUP are blocked in every
// thread of the process and taken here alone, one at a time, so a signal never
// interrupts a component or the ORB and its handling may take locks.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace RTC {
namespace detail {

class SignalThread {
  public:
    // Runs on the signal thread for each signal taken; returns true to wait for
    // the next one, false to end the thread.
    using Handler = std::function<bool(int signal)>;

    // Blocks the signals in the calling thread, so that every thread started
    // after it (the ORB's included) inherits the mask, then starts the thread.
    // Call before any other thread is started.
    void start(Handler handler);
    // Ends the thread and joins it. Called on the thread itself (from its
    // handler), it only tells the thread to end once the handler returns; a
    // later call from another thread, or the destructor, joins it. Does
    // nothing if it is not running.
    void stop();
    ~SignalThread() { stop(); }

  private:
    static void* run(void* self);

    Handler m_handler;
    pthread_t m_thread{};
    std::mutex m_mutex;
    bool m_running = false;  // started and not joined; guarded by m_mutex
    std::atomic<bool> m_stopping{false};
};

}  // namespace detail
}  // namespace RTC
