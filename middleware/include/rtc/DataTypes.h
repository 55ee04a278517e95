// Timed samples and the checks that in-ports apply to them.
//
// A sample that an in-port refuses raises CORBA::BAD_PARAM to its writer with
// one of the minor codes below, so that a tool can tell which check failed.
// (The ORB's own out-of-range BAD_PARAM from sequence indexing keeps its own
// minor code.)
#pragma once

#include <BasicDataType.hh>

namespace RTC {

// Minor codes of CORBA::BAD_PARAM raised by the runtime for refused samples.
constexpr CORBA::ULong MINOR_SAMPLE_TOO_SHORT = 0x52544301;  // fewer values than the port needs
constexpr CORBA::ULong MINOR_NON_FINITE = 0x52544302;        // NaN or infinity among them

// Plain-words description of a BAD_PARAM minor code ("sample too short", ...),
// or nullptr for a code the runtime does not own.
const char* describeMinor(CORBA::ULong minor);

// Raises BAD_PARAM unless `sample` holds at least `needed` values, all finite.
void checkSample(const TimedDoubleSeq& sample, CORBA::ULong needed);
inline void checkSample(const TimedLong&, CORBA::ULong) {}

// Raises BAD_PARAM(MINOR_NON_FINITE) unless all `n` values are finite: for
// service operations that take numbers.
void checkFinite(const double* values, unsigned n);

// Repository ids, used to refuse connections between ports of different types.
template <class T>
struct DataTypeName;
template <>
struct DataTypeName<TimedDoubleSeq> {
    static constexpr const char* value = "IDL:RTC/TimedDoubleSeq:1.0";
};
template <>
struct DataTypeName<TimedLong> {
    static constexpr const char* value = "IDL:RTC/TimedLong:1.0";
};

}  // namespace RTC
