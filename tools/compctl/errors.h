// CORBA exceptions in plain words: one sentence naming the object called
// and what went wrong, for the operator.
#pragma once

#include <omniORB4/CORBA.h>

#include <stdexcept>
#include <string>

namespace compctl {

// An operation that failed, with the sentence to print; exit status 1.
class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// `what` names the object called, e.g. "the host at 127.0.0.1:2810" or
// "in-port kelda0.th at 127.0.0.1:2810"; `timeoutMs` is the call time-out in
// force. A ControlError gives its reason as it is.
std::string describeFailure(const CORBA::Exception& e, const std::string& what,
                            unsigned long timeoutMs);

}  // namespace compctl
