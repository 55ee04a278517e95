/*
 * Turns minor codes and return codes into fixed text. The results are string literals, so a caller
 * may keep the pointers and must not free them. An unlisted minor code gives null, which
 * describeException takes as having no words to add, whereas an unlisted return code still gives
 * printable text.
 */
#include <rtc/DataTypes.h>
#include <rtc/ReturnCode.h>

namespace RTC {

const char* describeMinor(CORBA::ULong minor) {
    switch (minor) {
        case MINOR_SAMPLE_TOO_SHORT:
            return "sample too short";
        case MINOR_NON_FINITE:
            return "non-finite value";
        case MINOR_WRONG_TYPE:
            return "wrong sample type";
        case MINOR_OUT_OF_RANGE:
            return "value out of range";
        case MINOR_NOT_ACTIVE:
            return "component not active";
        case MINOR_SAMPLE_TOO_LONG:
            return "sample too long";
        default:
            return nullptr;
    }
}

const char* toString(ReturnCode_t code) {
    switch (code) {
        case RTC_OK:
            return "RTC_OK";
        case RTC_ERROR:
            return "RTC_ERROR";
        case BAD_PARAMETER:
            return "BAD_PARAMETER";
        case UNSUPPORTED:
            return "UNSUPPORTED";
        case OUT_OF_RESOURCES:
            return "OUT_OF_RESOURCES";
        case PRECONDITION_NOT_MET:
            return "PRECONDITION_NOT_MET";
    }
    return "unknown";
}

}  // namespace RTC
