#include "errors.h"

#include <rtc/DataTypes.h>

#include <Remote.hh>
#include <cstdio>

namespace compctl {

namespace {

std::string hex(CORBA::ULong minor) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(minor));
    return text;
}

std::string badParam(const CORBA::BAD_PARAM& e, const std::string& what) {
    switch (e.minor()) {
        case RTC::MINOR_SAMPLE_TOO_SHORT:
            return what + " refused the sample: it is too short (fewer values than the port needs)";
        case RTC::MINOR_NON_FINITE:
            return what + " refused the sample: a value is not finite";
        case RTC::MINOR_WRONG_TYPE:
            return what + " refused the sample: it is of the wrong type for this port";
        case 0:
            return what +
                   " refused the values (out of range or not usable) and kept its previous ones";
        default:
            return what + " refused the call: bad parameter (minor code " + hex(e.minor()) + ")";
    }
}

}  // namespace

std::string describeFailure(const CORBA::Exception& e, const std::string& what,
                            unsigned long timeoutMs) {
    if (const auto* control = RTC::ControlError::_downcast(&e)) return control->reason.in();
    if (const auto* bad = CORBA::BAD_PARAM::_downcast(&e)) return badParam(*bad, what);
    if (CORBA::TRANSIENT::_downcast(&e))
        return "cannot reach " + what +
               ": nothing answers there (is the host running and the address right?)";
    if (CORBA::COMM_FAILURE::_downcast(&e))
        return "the connection to " + what + " broke during the call (did the host stop?)";
    if (CORBA::TIMEOUT::_downcast(&e))
        return what + " did not answer within " + std::to_string(timeoutMs) +
               " ms (--timeout sets the limit)";
    if (CORBA::OBJECT_NOT_EXIST::_downcast(&e))
        return what + " does not exist there (unknown component or port)";
    if (CORBA::BAD_OPERATION::_downcast(&e) || CORBA::NO_IMPLEMENT::_downcast(&e))
        return what + " does not offer this operation (another kind of object or version?)";
    if (const auto* system = CORBA::SystemException::_downcast(&e))
        return "the call to " + what + " failed: " + system->_name() + " (minor code " +
               hex(system->minor()) + ")";
    return "the call to " + what + " failed: " + e._name();
}

}  // namespace compctl
