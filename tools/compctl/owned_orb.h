// The ORB of a program that has no RTC::Manager (compctl itself, a test that
// only talks to hosts): created on construction, destroyed on destruction.
// Sessions borrow it (session.h).
#pragma once

#include <omniORB4/CORBA.h>

namespace compctl {

class OwnedOrb {
  public:
    // `connectTimeoutMs`: how long opening a connection to a host may take
    // (process-wide; 0 leaves it to each call's time-out).
    explicit OwnedOrb(unsigned long connectTimeoutMs = 0);
    ~OwnedOrb();
    OwnedOrb(const OwnedOrb&) = delete;
    OwnedOrb& operator=(const OwnedOrb&) = delete;

    CORBA::ORB_ptr get() const { return m_orb.in(); }

  private:
    CORBA::ORB_var m_orb;
};

}  // namespace compctl
