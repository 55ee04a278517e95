// Tests of frame_payload.h: the layout of the frame payload and of the IDL
// Frame, both round trips, a short payload, and the refusal of every
// non-finite Frame value, of values past their bounds and of a matrix that is
// not a rotation.
#include "frame_payload.h"

#include <gtest/gtest.h>
#include <rtc/DataTypes.h>

#include <cmath>
#include <limits>

namespace {

// Twelve different values, none of them symmetric across the diagonal, so a
// transposed, shifted or skipped element shows.
FRAME distinct_frame() {
    FRAME f;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) f.mat[r][k] = 1.0 + 3 * r + k;
        f.pos[r] = 100.0 + r;
    }
    return f;
}

// A rotation (about all three axes) whose nine entries all differ and are
// not symmetric across the diagonal, at a position of three different values.
FRAME rotated_frame() {
    double a[3][3], b[3][3], c[3][3], ab[3][3];
    ma(0.3, a);
    mb(-0.5, b);
    mc(0.7, c);
    m_mul(a, b, ab);
    FRAME f;
    m_mul(ab, c, f.mat);
    for (int r = 0; r < 3; ++r) f.pos[r] = 100.0 + r;
    return f;
}

void expect_same_frame(const FRAME& got, const FRAME& want) {
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(got.mat[r][k], want.mat[r][k]) << r << k;
        EXPECT_EQ(got.pos[r], want.pos[r]) << r;
    }
}

TEST(FramePayload, RotationRowByRowThenPositionBothWays) {
    const FRAME f = distinct_frame();
    RTC::TimedDoubleSeq sample;
    sample.data.length(FRAME_PAYLOAD_VALUES + 1);
    sample.data[FRAME_PAYLOAD_VALUES] = -5.0;
    frame_to_values(f, sample.data);
    const double want[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 100, 101, 102};
    for (CORBA::ULong i = 0; i < FRAME_PAYLOAD_VALUES; ++i) EXPECT_EQ(sample.data[i], want[i]) << i;
    EXPECT_EQ(sample.data[FRAME_PAYLOAD_VALUES], -5.0) << "wrote past the payload";

    FRAME back = {};
    values_to_frame(sample.data, back);
    expect_same_frame(back, f);
}

TEST(FramePayload, IdlFrameKeepsRowsAndRoundTrips) {
    const FRAME f = distinct_frame();
    const Frame idl = frame_to_idl(f);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(idl.mat[r][k], f.mat[r][k]) << r << k;
        EXPECT_EQ(idl.pos[r], f.pos[r]) << r;
    }
    const FRAME rotated = rotated_frame();
    expect_same_frame(frame_from_idl(frame_to_idl(rotated)), rotated);
}

TEST(FramePayload, ShortSequenceRaisesBadParam) {
    for (CORBA::ULong n : {0u, 1u, FRAME_PAYLOAD_VALUES - 1}) {
        SCOPED_TRACE(testing::Message() << n << " values");
        RTC::TimedDoubleSeq sample;
        sample.data.length(n);
        FRAME f;
        EXPECT_THROW(values_to_frame(sample.data, f), CORBA::BAD_PARAM);
        EXPECT_THROW(frame_to_values(distinct_frame(), sample.data), CORBA::BAD_PARAM);
    }
}

TEST(FramePayload, EveryNonFiniteIdlValueRaisesBadParamMinorZero) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (int e = 0; e < 12; ++e) {
        for (double b : bad) {
            SCOPED_TRACE(testing::Message() << "value " << e << " = " << b);
            Frame in = frame_to_idl(distinct_frame());
            (e < 9 ? in.mat[e / 3][e % 3] : in.pos[e - 9]) = b;
            try {
                frame_from_idl(in);
                ADD_FAILURE() << "accepted";
            } catch (const CORBA::BAD_PARAM& ex) {
                EXPECT_EQ(ex.minor(), 0u);
                EXPECT_EQ(ex.completed(), CORBA::COMPLETED_NO);
            }
        }
    }
}

void expect_refused(const Frame& in, const char* what) {
    try {
        frame_from_idl(in);
        ADD_FAILURE() << what << " accepted";
    } catch (const CORBA::BAD_PARAM& ex) {
        EXPECT_EQ(ex.minor(), 0u) << what;
        EXPECT_EQ(ex.completed(), CORBA::COMPLETED_NO) << what;
    }
}

// Each entry has its bound (1e3 in the matrix, 1e6 mm in the position): just
// past it (either sign) refused with minor 0. A position at its bound is
// accepted; a matrix entry at its bound is refused too, the matrix being no
// rotation then.
TEST(FramePayload, IdlValuesPastTheirBoundsRaiseBadParam) {
    for (int e = 0; e < 12; ++e) {
        const double bound = e < 9 ? FRAME_MAX_MATRIX_ENTRY : FRAME_MAX_POSITION_MM;
        const auto with = [&](double v) {
            Frame in = frame_to_idl(rotated_frame());
            (e < 9 ? in.mat[e / 3][e % 3] : in.pos[e - 9]) = v;
            return in;
        };
        SCOPED_TRACE(testing::Message() << "value " << e);
        for (double v : {bound, -bound}) {
            if (e < 9) {
                expect_refused(with(v), "a matrix entry at its bound");
                continue;
            }
            const FRAME f = frame_from_idl(with(v));
            EXPECT_EQ(f.pos[e - 9], v);
        }
        for (double v : {bound * (1 + 1e-12), -bound * (1 + 1e-12), 1e308})
            expect_refused(with(v), "a value past its bound");
    }
}

// The matrix of a frame set through a service must be a rotation: m m^T
// within 1e-6 of the identity in every element, determinant +1. Refused
// with minor 0 otherwise, NaN included. The same rule answers compctl's
// check of a frame written into a port.
TEST(FramePayload, IdlMatrixMustBeARotation) {
    const double c = std::cos(0.4), s = std::sin(0.4);
    const struct {
        const char* what;
        double m[3][3];
        RotationCheck check;
    } cases[] = {
        {"identity", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, RotationCheck::Rotation},
        {"about z", {{c, -s, 0}, {s, c, 0}, {0, 0, 1}}, RotationCheck::Rotation},
        {"a half turn", {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}, RotationCheck::Rotation},
        {"off by 1e-7", {{1 + 1e-7, 0, 0}, {0, 1, 0}, {0, 0, 1}}, RotationCheck::Rotation},
        {"sheared by 1e-7", {{c, -s + 1e-7, 0}, {s, c, 0}, {0, 0, 1}}, RotationCheck::Rotation},
        {"off by 1e-5", {{1 + 1e-5, 0, 0}, {0, 1, 0}, {0, 0, 1}}, RotationCheck::NotOrthonormal},
        {"sheared by 1e-5",
         {{c, -s + 1e-5, 0}, {s, c, 0}, {0, 0, 1}},
         RotationCheck::NotOrthonormal},
        {"one axis stretched", {{2, 0, 0}, {0, 1, 0}, {0, 0, 1}}, RotationCheck::NotOrthonormal},
        {"scaled (m to mm)",
         {{1e3, 0, 0}, {0, 1e3, 0}, {0, 0, 1e3}},
         RotationCheck::NotOrthonormal},
        {"zero", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, RotationCheck::NotOrthonormal},
        {"NaN", {{1, 0, 0}, {0, NAN, 0}, {0, 0, 1}}, RotationCheck::NotOrthonormal},
        {"mirror in z", {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, RotationCheck::Reflection},
        {"rows x and y swapped", {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, RotationCheck::Reflection},
        {"point reflection", {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, RotationCheck::Reflection},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(check_rotation(k.m, FRAME_ROTATION_TOLERANCE), k.check);
        FRAME f;
        make_frame(k.m, rotated_frame().pos, f);
        const Frame in = frame_to_idl(f);
        if (k.check == RotationCheck::Rotation)
            expect_same_frame(frame_from_idl(in), f);
        else
            expect_refused(in, k.what);
    }
}

}  // namespace
