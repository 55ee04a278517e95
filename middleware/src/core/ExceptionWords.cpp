/*
 * Sorts CORBA exceptions into kinds of failure and words them for messages. describeException
 * classifies first, gives failures to reach the peer or its object a fixed text, and builds the
 * others from the exception's name and minor code.
 */
#include <rtc/DataTypes.h>
#include <rtc/ExceptionWords.h>
#include <rtc/Roles.h>

#include <cstdio>
#include <exception>

namespace RTC {

FailureKind failureKind(const CORBA::Exception& e) {
    if (CORBA::TRANSIENT::_downcast(&e)) return FailureKind::Unreachable;
    if (CORBA::COMM_FAILURE::_downcast(&e)) return FailureKind::ConnectionLost;
    if (CORBA::TIMEOUT::_downcast(&e)) return FailureKind::TimedOut;
    if (CORBA::OBJECT_NOT_EXIST::_downcast(&e)) return FailureKind::NoSuchObject;
    if (CORBA::BAD_OPERATION::_downcast(&e) || CORBA::NO_IMPLEMENT::_downcast(&e))
        return FailureKind::WrongInterface;
    if (CORBA::BAD_PARAM::_downcast(&e)) return FailureKind::Refused;
    return FailureKind::Other;
}

// A missing object counts as a transport failure here; WrongInterface, Refused and Other do not.
bool isTransportFailure(FailureKind kind) {
    return kind == FailureKind::Unreachable || kind == FailureKind::ConnectionLost ||
           kind == FailureKind::TimedOut || kind == FailureKind::NoSuchObject;
}

// A timeoutMs of 0 means the limit is not known, so the text leaves it out.
std::string describeException(const CORBA::Exception& e, unsigned long timeoutMs) {
    switch (failureKind(e)) {
        case FailureKind::Unreachable:
            return "TRANSIENT (peer unreachable)";
        case FailureKind::ConnectionLost:
            return "COMM_FAILURE (connection to the peer lost)";
        case FailureKind::TimedOut:
            if (timeoutMs == 0) return "TIMEOUT (no answer in time)";
            return "TIMEOUT (no answer within " + std::to_string(timeoutMs) + " ms)";
        case FailureKind::NoSuchObject:
            return "OBJECT_NOT_EXIST (no such port at the peer)";
        // WrongInterface, Refused and Other go on to the text with the minor code.
        default:
            break;
    }
    const auto* system = CORBA::SystemException::_downcast(&e);
    if (!system) return e._name();
    char minor[16];
    std::snprintf(minor, sizeof minor, "0x%08x", static_cast<unsigned>(system->minor()));
    std::string text = std::string(system->_name()) + " minor " + minor;
    const char* words = CORBA::BAD_PARAM::_downcast(&e) ? describeMinor(system->minor()) : nullptr;
    if (words) text += std::string(" (") + words + ")";
    Needed needed;
    Role caller;
    // needed and caller have no value until decoding succeeds, so they are read only after it
    // returned true.
    if (CORBA::NO_PERMISSION::_downcast(&e) &&
        decodePermissionMinor(system->minor(), &needed, &caller))
        text += std::string(" (the ") + roleName(caller) + " role may not; it needs " +
                neededWords(needed) + ")";
    return text;
}

// Call it only while an exception is being handled: the bare throw raises that exception again so
// that the catch clauses can find its type, and with none active it ends the program.
std::string describeCurrentException() {
    try {
        throw;
    } catch (const CORBA::Exception& e) {
        return describeException(e);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace RTC
