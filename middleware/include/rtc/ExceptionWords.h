// Exceptions in plain words: the one place that says what a CORBA exception
// means for a connection, a log line or a tool. The runtime's records (a
// connection's last error, a failed callback's log line) use
// describeException(); tools phrase their own sentences from failureKind().
#pragma once

#include <omniORB4/CORBA.h>

#include <string>

namespace RTC {

enum class FailureKind {
    Unreachable,     // TRANSIENT: nothing answers at the address
    ConnectionLost,  // COMM_FAILURE: the peer went away during the call
    TimedOut,        // TIMEOUT: no answer within the call's time-out
    NoSuchObject,    // OBJECT_NOT_EXIST: no such port, component or object there
    WrongInterface,  // BAD_OPERATION, NO_IMPLEMENT: another kind of object or version
    Refused,         // BAD_PARAM: the receiver refused the arguments
    Other,           // any other exception
};

FailureKind failureKind(const CORBA::Exception& e);
// The peer is gone, hung or replaced: a connection backs off and checks the
// peer again before its next call.
bool isTransportFailure(FailureKind kind);

// e.g. "TRANSIENT (peer unreachable)", "BAD_PARAM minor 0x52544301 (sample
// too short)", "NO_MEMORY minor 0x00000003"; a time-out with its limit when
// `timeoutMs` is given: "TIMEOUT (no answer within 500 ms)".
std::string describeException(const CORBA::Exception& e, unsigned long timeoutMs = 0);
// The exception being handled (of any type) in the same words; call it only
// inside a catch block.
std::string describeCurrentException();

}  // namespace RTC
