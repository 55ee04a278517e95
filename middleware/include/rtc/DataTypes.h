// Timed samples and the checks that in-ports apply to them.
//
// A sample that an in-port refuses raises CORBA::BAD_PARAM to its writer with
// one of the minor codes below, so that a tool can tell which check failed.
// (The ORB's own out-of-range BAD_PARAM from sequence indexing keeps its own
// minor code.)
#pragma once

#include <BasicDataType.hh>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace RTC {

// Minor codes of CORBA::BAD_PARAM raised by the runtime for refused samples
// (the last one only by an in-port reached from another process).
constexpr CORBA::ULong MINOR_SAMPLE_TOO_SHORT = 0x52544301;  // fewer values than the port needs
constexpr CORBA::ULong MINOR_NON_FINITE = 0x52544302;        // NaN or infinity among them
constexpr CORBA::ULong MINOR_WRONG_TYPE = 0x52544303;        // not the port's sample type

// Plain-words description of a BAD_PARAM minor code ("sample too short", ...),
// or nullptr for a code the runtime does not own.
const char* describeMinor(CORBA::ULong minor);

// True when one of the first `n` values is NaN or infinite. Zero times a
// finite value is zero, and NaN for NaN or an infinity, so the sum of those
// products is NaN exactly when a value is not finite; two values at a time,
// without a branch. (Needs IEEE arithmetic: never build with -ffast-math.)
inline bool anyNonFinite(const double* values, CORBA::ULong n) {
    using Pair = double __attribute__((vector_size(16)));
    const Pair zero = {0.0, 0.0};
    Pair sum = zero;
    CORBA::ULong i = 0;
    for (; i + 1 < n; i += 2) {
        Pair pair;
        std::memcpy(&pair, values + i, sizeof pair);
        sum += pair * zero;
    }
    double total = sum[0] + sum[1];
    if (i < n) total += values[i] * 0.0;
    return total != total;
}

// Raises BAD_PARAM unless `sample` holds at least `needed` values.
inline void checkLength(const TimedDoubleSeq& sample, CORBA::ULong needed) {
    if (sample.data.length() < needed)
        throw CORBA::BAD_PARAM(MINOR_SAMPLE_TOO_SHORT, CORBA::COMPLETED_NO);
}
inline void checkLength(const TimedLong&, CORBA::ULong) {}

// Raises BAD_PARAM unless `sample` holds at least `needed` values, all finite.
inline void checkSample(const TimedDoubleSeq& sample, CORBA::ULong needed) {
    checkLength(sample, needed);
    if (anyNonFinite(sample.data.get_buffer(), needed))
        throw CORBA::BAD_PARAM(MINOR_NON_FINITE, CORBA::COMPLETED_NO);
}
inline void checkSample(const TimedLong&, CORBA::ULong) {}

// True when every value of the sample is finite (an out-port publishes no
// other kind).
inline bool allFinite(const TimedDoubleSeq& sample) {
    return !anyNonFinite(sample.data.get_buffer(), sample.data.length());
}
inline bool allFinite(const TimedLong&) { return true; }

// Copies one sample into another (used by the buffers and snapshots): a
// sequence of doubles is copied in one block, and its storage is reused when
// it is large enough.
template <class T>
inline void assignSample(T& to, const T& from) {
    to = from;
}
inline void assignSample(TimedDoubleSeq& to, const TimedDoubleSeq& from) {
    to.tm = from.tm;
    const CORBA::ULong n = from.data.length();
    to.data.length(n);
    if (n) std::memcpy(to.data.get_buffer(), from.data.get_buffer(), n * sizeof(double));
}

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
