/*
 * Chooses the sentence for a failed call by going from the most specific knowledge to the least.
 * describeFailure first looks for a reason the host gave itself, then for a refused role, then
 * sorts by failure kind, and at last falls back on the exception's name. badParam and noPermission
 * read the minor code, which carries the detail for those two exceptions.
 */
#include "errors.h"

#include <rtc/DataTypes.h>
#include <rtc/ExceptionWords.h>
#include <rtc/Roles.h>
#include <rtc/Tls.h>

#include <Remote.hh>
#include <cstdio>

namespace compctl {

namespace {

// Pads to eight digits, so 1 gives "0x00000001"; that is ten characters and the terminator, within
// the buffer. The cast makes the argument match %lx whatever type CORBA::ULong is.
std::string hex(CORBA::ULong minor) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(minor));
    return text;
}

std::string badParam(const CORBA::BAD_PARAM& e, const std::string& what) {
    switch (e.minor()) {
        case RTC::MINOR_SAMPLE_TOO_SHORT:
            return what + " refused the sample: it is too short (fewer values than the port needs)";
        case RTC::MINOR_SAMPLE_TOO_LONG:
            return what + " refused the sample: it is too long (more values than the port reads)";
        case RTC::MINOR_NON_FINITE:
            return what + " refused the sample: a value is not finite";
        case RTC::MINOR_WRONG_TYPE:
            return what + " refused the sample: it is of the wrong type for this port";
        case RTC::MINOR_OUT_OF_RANGE:
            return what + " refused the sample: a value is out of range";
        case RTC::MINOR_NOT_ACTIVE:
            return what + " refused the sample: its component is not active, so the sample " +
                   "was not taken; activate it first";
        // Zero carries no detail about a sample, so the wording speaks of values in general.
        case 0:
            return what +
                   " refused the values (out of range or not usable) and kept its previous ones";
        // The raw code is shown so that one this switch does not know can still be looked up.
        default:
            return what + " refused the call: bad parameter (minor code " + hex(e.minor()) + ")";
    }
}

// The host refused the call for this tool's role: who this tool is, what
// it may not do, and the role that would be needed.
std::string noPermission(const CORBA::NO_PERMISSION& e, const std::string& what) {
    // Both are left unset here and may be read only after decodePermissionMinor has returned true.
    // `caller` is the role carried in the host's answer, not one looked up locally.
    RTC::Needed needed;
    RTC::Role caller;
    if (!RTC::decodePermissionMinor(e.minor(), &needed, &caller))
        return what + " refused the call: no permission (minor code " + hex(e.minor()) + ")";
    const std::string name = RTC::tlsName();
    return (name.empty() ? std::string("this tool") : name) + " (" + RTC::roleName(caller) +
           ") may not make this call to " + what + ": it needs " + RTC::neededWords(needed);
}

}  // namespace

std::string describeFailure(const CORBA::Exception& e, const std::string& what,
                            unsigned long timeoutMs) {
    // _downcast gives null when the exception is of another type, and otherwise a pointer into `e`
    // that must not be freed. The reason is copied into the returned string.
    if (const auto* control = RTC::ControlError::_downcast(&e)) return control->reason.in();
    // Taken before the switch, whose sentences could not name the caller's role or the one needed.
    if (const auto* refused = CORBA::NO_PERMISSION::_downcast(&e))
        return noPermission(*refused, what);
    switch (RTC::failureKind(e)) {
        case RTC::FailureKind::Refused:
            // The dereference relies on Refused standing for BAD_PARAM alone, since _downcast
            // gives null for anything else.
            return badParam(*CORBA::BAD_PARAM::_downcast(&e), what);
        case RTC::FailureKind::Unreachable:
            return "cannot reach " + what +
                   ": nothing answers there (is the host running and the address right?)";
        case RTC::FailureKind::ConnectionLost:
            return "the connection to " + what + " broke during the call (did the host stop?)";
        case RTC::FailureKind::TimedOut:
            return what + " did not answer within " + std::to_string(timeoutMs) +
                   " ms (--timeout sets the limit)";
        case RTC::FailureKind::NoSuchObject:
            return what + " does not exist there (unknown component or port)";
        case RTC::FailureKind::WrongInterface:
            return what + " does not offer this operation (another kind of object or version?)";
        case RTC::FailureKind::Other:
            break;
    }
    // Only system exceptions carry a minor code; a user exception that gets this far is described
    // by its name alone.
    if (const auto* system = CORBA::SystemException::_downcast(&e))
        return "the call to " + what + " failed: " + system->_name() + " (minor code " +
               hex(system->minor()) + ")";
    return "the call to " + what + " failed: " + e._name();
}

}  // namespace compctl
