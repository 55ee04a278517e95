// The frame in its two outside forms, and the conversions to and from the
// geometry library's FRAME:
//   - the frame payload of a data port: 12 doubles, the rotation matrix row
//     by row (element 3r + k is mat[r][k]), then the position (element 9 + r
//     is pos[r]);
//   - the IDL record Frame of a service call (frame.idl), same order.
// The payload functions take any sequence with checked indexing (a
// TimedDoubleSeq's data), so a short payload raises CORBA::BAD_PARAM at the
// first missing element, as every receiver's indexing does. Nothing here
// allocates or locks.
#pragma once

#include <frame.hh>

#include <cmath>

#include "lurix.h"

constexpr unsigned FRAME_PAYLOAD_VALUES = 12;

// Bounds of a frame set through a service, so that composing it with any
// ordinary frame stays finite: a position entry within 1e6 mm (1 km) of the
// origin, a matrix entry within 1e3 (checked first, so the rotation check
// below never overflows; a rotation's entries are within 1).
constexpr double FRAME_MAX_POSITION_MM = 1e6;
constexpr double FRAME_MAX_MATRIX_ENTRY = 1e3;

// A frame's matrix is a rotation when m m^T is within this of the identity
// in every element and its determinant is positive (so +1 to within about
// the same). Frames set through a service are held to it, and so are frames
// that compctl writes into a frame port, so that every frame stays rigid.
constexpr double FRAME_ROTATION_TOLERANCE = 1e-6;

enum class RotationCheck {
    Rotation,
    NotOrthonormal,  // m m^T differs from the identity by more than the tolerance
    Reflection,      // orthonormal, determinant -1
};

// Whether `m` is a rotation to within `tolerance` (see above); with
// `deviation`, also the largest |element| of m m^T - I there (infinite when a
// value is NaN or an infinity).
inline RotationCheck check_rotation(const double m[3][3], double tolerance,
                                    double* deviation = nullptr) {
    double worst = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            double dot = 0.0;
            for (int i = 0; i < 3; ++i) dot += m[r][i] * m[k][i];
            const double off = std::fabs(dot - (r == k ? 1.0 : 0.0));
            // A NaN counts as the worst error instead of being skipped.
            if (!(off <= worst)) worst = std::isnan(off) ? INFINITY : off;
        }
    }
    if (deviation) *deviation = worst;
    if (!(worst <= tolerance)) return RotationCheck::NotOrthonormal;
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    return det > 0 ? RotationCheck::Rotation : RotationCheck::Reflection;
}

// FRAME -> payload; `values` already holds at least 12 elements.
template <class Sequence>
void frame_to_values(const FRAME& f, Sequence& values) {
    for (unsigned r = 0; r < 3; ++r) {
        for (unsigned k = 0; k < 3; ++k) values[3 * r + k] = f.mat[r][k];
        values[9 + r] = f.pos[r];
    }
}

// Payload -> FRAME, element by element through the sequence's indexing.
template <class Sequence>
void values_to_frame(const Sequence& values, FRAME& f) {
    for (unsigned r = 0; r < 3; ++r) {
        for (unsigned k = 0; k < 3; ++k) f.mat[r][k] = values[3 * r + k];
        f.pos[r] = values[9 + r];
    }
}

// IDL Frame -> FRAME for a service: raises CORBA::BAD_PARAM (minor 0,
// COMPLETED_NO) if any of the twelve values is not finite or lies beyond its
// bound above, or the matrix is not a rotation (check_rotation with
// FRAME_ROTATION_TOLERANCE), before the caller has changed anything.
inline FRAME frame_from_idl(const Frame& in) {
    // Written so that NaN fails the comparison too.
    const auto within = [](double v, double bound) { return std::fabs(v) <= bound; };
    FRAME f;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) f.mat[r][k] = in.mat[r][k];
        f.pos[r] = in.pos[r];
    }
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            if (!within(f.mat[r][k], FRAME_MAX_MATRIX_ENTRY))
                throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
        }
        if (!within(f.pos[r], FRAME_MAX_POSITION_MM))
            throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    }
    if (check_rotation(f.mat, FRAME_ROTATION_TOLERANCE) != RotationCheck::Rotation)
        throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    return f;
}

// FRAME -> IDL Frame, for a caller of a service.
inline Frame frame_to_idl(const FRAME& f) {
    Frame out;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) out.mat[r][k] = f.mat[r][k];
        out.pos[r] = f.pos[r];
    }
    return out;
}
