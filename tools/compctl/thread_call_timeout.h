// A bound on every remote call the calling thread makes while this lives,
// whatever reference it goes through (a reference narrowed from another does
// not keep that one's own time-out). Restores the thread's previous bound.
#pragma once

#include <omniORB4/CORBA.h>
#include <omnithread.h>

namespace compctl {

class ThreadCallTimeout {
  public:
    explicit ThreadCallTimeout(unsigned long ms) : m_previous(current()) {
        if (!omni_thread::self()) m_dummy = omni_thread::create_dummy();
        set(ms);
    }
    ~ThreadCallTimeout() {
        set(m_previous);
        if (m_dummy) omni_thread::release_dummy();
    }
    ThreadCallTimeout(const ThreadCallTimeout&) = delete;
    ThreadCallTimeout& operator=(const ThreadCallTimeout&) = delete;

  private:
    static unsigned long& current() {
        thread_local unsigned long ms = 0;  // 0: no bound
        return ms;
    }
    static void set(unsigned long ms) {
        current() = ms;
        omniORB::setClientThreadCallTimeout(static_cast<CORBA::ULong>(ms));
    }

    unsigned long m_previous;
    omni_thread* m_dummy = nullptr;
};

}  // namespace compctl
