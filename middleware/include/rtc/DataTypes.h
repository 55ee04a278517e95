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

// Minor codes of CORBA::BAD_PARAM raised for refused samples: the first two
// and MINOR_SAMPLE_TOO_LONG by the in-port's checks, MINOR_WRONG_TYPE only by an in-port reached
// from another process, MINOR_OUT_OF_RANGE by a component's write callback that bounds the values
// of its in-port, MINOR_NOT_ACTIVE by an in-port reached from another process when a tool (no
// connection) writes while the port's component is not active.
constexpr CORBA::ULong MINOR_SAMPLE_TOO_SHORT = 0x52544301;  // fewer values than the port needs
constexpr CORBA::ULong MINOR_NON_FINITE = 0x52544302;        // NaN or infinity among them
constexpr CORBA::ULong MINOR_WRONG_TYPE = 0x52544303;        // not the port's sample type
constexpr CORBA::ULong MINOR_OUT_OF_RANGE = 0x52544304;      // a value beyond the port's bound
constexpr CORBA::ULong MINOR_NOT_ACTIVE = 0x52544305;       // a tool's sample, component not active
constexpr CORBA::ULong MINOR_SAMPLE_TOO_LONG = 0x52544306;  // more values than the port reads

// Plain-words description of a BAD_PARAM minor code ("sample too short", ...),
// or nullptr for a code the runtime does not own.
const char* describeMinor(CORBA::ULong minor);

namespace detail {
using ValueBits = std::uint64_t __attribute__((vector_size(16)));  // two doubles, as bits
constexpr std::uint64_t EXPONENT_BITS = 0x7ff0000000000000;
constexpr std::uint64_t EXPONENT_LOW_BIT = 0x0010000000000000;

// The top bit of the result is set exactly when a value is NaN or an
// infinity: its exponent field is all ones, and adding one to that field
// carries into the top bit. Integer operations only, so subnormal values
// (which make floating-point arithmetic take a slow path on some CPUs) cost
// the same as any other; no branch per value.
// For one value's bits (std::uint64_t) or two (ValueBits).
template <class Bits>
inline Bits nonFiniteMark(Bits bits) {
    return (bits & EXPONENT_BITS) + EXPONENT_LOW_BIT;
}

// Copies `n` values, four at a time (a 12-value sample in three steps:
// control samples are short, so this beats a call to memcpy). With `check`,
// returns the values' nonFiniteMark()s or-ed together; without, 0.
template <bool check>
inline std::uint64_t copyValues(const double* from, double* to, CORBA::ULong n) {
    ValueBits marks = {0, 0}, more = {0, 0};
    CORBA::ULong i = 0;
    for (; i + 3 < n; i += 4) {
        ValueBits first, second;
        std::memcpy(&first, from + i, sizeof first);
        std::memcpy(&second, from + i + 2, sizeof second);
        std::memcpy(to + i, &first, sizeof first);
        std::memcpy(to + i + 2, &second, sizeof second);
        if (check) {
            marks |= nonFiniteMark(first);
            more |= nonFiniteMark(second);
        }
    }
    std::uint64_t mark = 0;
    for (; i < n; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, from + i, sizeof bits);
        std::memcpy(to + i, &bits, sizeof bits);
        if (check) mark |= nonFiniteMark(bits);
    }
    marks |= more;
    return check ? mark | marks[0] | marks[1] : 0;
}

// Gives `to` the length `n`; a place reused for samples of one length (the
// usual case) skips the sequence's own length handling (a sequence that
// holds values has its buffer).
inline void matchLength(DoubleSeq& to, CORBA::ULong n) {
    if (to.length() != n) to.length(n);
}

// Whether a mark from copyValues<true> (or several or-ed) holds a value
// that is not finite.
inline bool marksNonFinite(std::uint64_t mark) { return mark >> 63; }
}  // namespace detail

// True when one of the first `n` values is NaN or infinite.
inline bool anyNonFinite(const double* values, CORBA::ULong n) {
    std::uint64_t mark = 0;
    for (CORBA::ULong i = 0; i < n; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, values + i, sizeof bits);
        mark |= detail::nonFiniteMark(bits);
    }
    return detail::marksNonFinite(mark);
}

// Raises BAD_PARAM unless `sample` holds `needed` to `most` values.
inline void checkLength(const TimedDoubleSeq& sample, CORBA::ULong needed, CORBA::ULong most) {
    const CORBA::ULong n = sample.data.length();
    if (n < needed) throw CORBA::BAD_PARAM(MINOR_SAMPLE_TOO_SHORT, CORBA::COMPLETED_NO);
    if (n > most) throw CORBA::BAD_PARAM(MINOR_SAMPLE_TOO_LONG, CORBA::COMPLETED_NO);
}
inline void checkLength(const TimedLong&, CORBA::ULong, CORBA::ULong) {}

// Raises BAD_PARAM unless `sample` holds `needed` to `most` values, the
// first `needed` finite.
inline void checkSample(const TimedDoubleSeq& sample, CORBA::ULong needed, CORBA::ULong most) {
    checkLength(sample, needed, most);
    if (anyNonFinite(sample.data.get_buffer(), needed))
        throw CORBA::BAD_PARAM(MINOR_NON_FINITE, CORBA::COMPLETED_NO);
}
inline void checkSample(const TimedLong&, CORBA::ULong, CORBA::ULong) {}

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
    detail::matchLength(to.data, n);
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
    detail::matchLength(to.data, n);
    if (!n) return true;
    return !detail::marksNonFinite(
        detail::copyValues<true>(from.data.get_buffer(), to.data.NP_data(), n));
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
