// Result codes of lifecycle callbacks and runtime operations.
#pragma once

namespace RTC {

enum ReturnCode_t {
    RTC_OK,
    RTC_ERROR,
    BAD_PARAMETER,
    UNSUPPORTED,
    OUT_OF_RESOURCES,
    PRECONDITION_NOT_MET,
};

// The id of the execution context that calls a lifecycle callback.
using UniqueId = long;

const char* toString(ReturnCode_t code);

}  // namespace RTC
