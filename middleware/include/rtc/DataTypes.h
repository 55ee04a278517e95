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

namespace detail {
using ValuePair = double __attribute__((vector_size(16)));

// Zero times each of the first `n` values, summed, two at a time. Zero times a finite value is
// zero, and NaN for NaN or an infinity, so the sum is NaN exactly when a
// value is not finite: no branch per value. (Needs IEEE arithmetic: never
// build with -ffast-math.)
inline double scaledSum(const double* values, CORBA::ULong n) {
    const ValuePair zero = {0.0, 0.0};
    ValuePair sum = zero;
    CORBA::ULong i = 0;
    for (; i + 1 < n; i += 2) {
        ValuePair pair;
        std::memcpy(&pair, values + i, sizeof pair);
        sum += pair * zero;
    }
    double total = sum[0] + sum[1];
    if (i < n) total += values[i] * 0.0;
    return total;
}

// Copies `n` values, four at a time; with `sum`, scaledSum() of them too.
// Control samples are short, so this beats a call to memcpy.
template <bool sum>
inline double copyValues(const double* from, double* to, CORBA::ULong n) {
    const ValuePair zero = {0.0, 0.0};
    ValuePair pairs = zero, more = zero;
    CORBA::ULong i = 0;
    for (; i + 3 < n; i += 4) {  // four at a time: a 12-value sample in three steps
        ValuePair first, second;
        std::memcpy(&first, from + i, sizeof first);
        std::memcpy(&second, from + i + 2, sizeof second);
        std::memcpy(to + i, &first, sizeof first);
        std::memcpy(to + i + 2, &second, sizeof second);
        if (sum) {
            pairs += first * zero;
            more += second * zero;
        }
    }
    for (; i < n; ++i) {
        to[i] = from[i];
        if (sum) pairs[0] += from[i] * 0.0;
    }
    pairs += more;
    return pairs[0] + pairs[1];
}
}  // namespace detail

// True when one of the first `n` values is NaN or infinite.
inline bool anyNonFinite(const double* values, CORBA::ULong n) {
    const double total = detail::scaledSum(values, n);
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

// Copies one sample into another (used by the buffers and the staging
// places): the storage of a sequence of doubles is reused when it is large
// enough, and its values copied in one pass.
template <class T>
inline void assignSample(T& to, const T& from) {
    to = from;
}
inline void assignSample(TimedDoubleSeq& to, const TimedDoubleSeq& from) {
    to.tm = from.tm;
    const CORBA::ULong n = from.data.length();
    to.data.length(n);
    if (!n) return;
    if (n > 32) {
        std::memcpy(to.data.NP_data(), from.data.get_buffer(), n * sizeof(double));
        return;
    }
    detail::copyValues<false>(from.data.get_buffer(), to.data.NP_data(), n);
}

// assignSample() for a sample that an out-port publishes: false (and `to`
// holds an unusable copy) if a value is NaN or an infinity. One pass over
// the values does both.
inline bool assignFiniteSample(TimedDoubleSeq& to, const TimedDoubleSeq& from) {
    to.tm = from.tm;
    const CORBA::ULong n = from.data.length();
    to.data.length(n);
    if (!n) return true;
    const double total = detail::copyValues<true>(from.data.get_buffer(), to.data.NP_data(), n);
    return total == total;
}
inline bool assignFiniteSample(TimedLong& to, const TimedLong& from) {
    to = from;
    return true;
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
