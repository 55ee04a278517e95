// compctl's side of the ORB: the remote objects it talks to, each contacted
// once per session with its version checked and the call time-out set on its
// reference. Every failure reaches the caller as a Failure with one sentence.
//
// A session borrows the process's ORB (compctl's main owns one, a process
// that runs an RTC::Manager lends manager->getORB()): it releases only its
// own references, so the ORB serves on after the session is gone.
#pragma once

#include <Remote.hh>
#include <map>
#include <string>
#include <utility>

#include "address.h"
#include "errors.h"

namespace compctl {

class Session {
  public:
    // `orb` must outlive the session.
    Session(CORBA::ORB_ptr orb, unsigned long timeoutMs);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    unsigned long timeoutMs() const { return m_timeoutMs; }

    // The control object of `host` ("H:P"); owned by the session.
    RTC::Control_ptr control(const std::string& host);
    // The in-port at corbaloc::H:P/inst.port; owned by the session.
    RTC::DataInPort_ptr inPort(const Address& port);
    // A component's service object, from its host's control object (a new
    // reference, time-out set).
    CORBA::Object_ptr service(const Address& component, const std::string& name);

    // Sets the session's call time-out on `reference`. The ORB keeps one per
    // reference and a narrow makes a new reference without it: every
    // reference is bounded before its first call.
    void bound(CORBA::Object_ptr reference) const;

    // Runs `f`, turning any CORBA exception into a Failure about `what`.
    template <class F>
    auto call(const std::string& what, F&& f) -> decltype(f()) {
        try {
            return f();
        } catch (const CORBA::Exception& e) {
            throw Failure(describeFailure(e, what, m_timeoutMs));
        }
    }

    // As call(), for a call whose repetition does no harm (a read, a
    // connect, a setting, a lifecycle step that is idempotent): run once more
    // when the first attempt met a connection that a restart of the host left
    // broken (COMM_FAILURE), which the ORB closes on the way.
    template <class F>
    auto callRepeatable(const std::string& what, F&& f) -> decltype(f()) {
        return call(what, [&] {
            try {
                return f();
            } catch (const CORBA::COMM_FAILURE&) {
                return f();
            }
        });
    }

    // The ORB the session borrows.
    CORBA::ORB_ptr orb() const { return m_orb; }

  private:
    // Throws a Failure about `what` if the name of `host` cannot be resolved
    // (the ORB would only say that nothing answers).
    void checkName(const std::string& host, const std::string& what) const;
    CORBA::Object_ptr resolve(const std::string& url, const std::string& what);

    unsigned long m_timeoutMs;
    CORBA::ORB_ptr m_orb;                                  // borrowed
    std::map<std::string, RTC::Control_var> m_controls;    // by URL
    std::map<std::string, RTC::DataInPort_var> m_inPorts;  // by URL
};

// "the host at H:P", "in-port inst.port at H:P": the words used in errors.
std::string hostWords(const std::string& host);
std::string portWords(const Address& port);

}  // namespace compctl
