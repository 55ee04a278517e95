// Tests of frame_payload.h: the layout of the frame payload and of the IDL
// Frame, both round trips, a short payload, and the refusal of every
// non-finite Frame value.
#include "frame_payload.h"

#include <gtest/gtest.h>
#include <rtc/DataTypes.h>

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
    expect_same_frame(frame_from_idl(idl), f);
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

// Each entry has its bound (1e3 in the matrix, 1e6 mm in the position): at
// the bound accepted, just past it (either sign) refused with minor 0.
TEST(FramePayload, IdlValuesPastTheirBoundsRaiseBadParam) {
    for (int e = 0; e < 12; ++e) {
        const double bound = e < 9 ? FRAME_MAX_MATRIX_ENTRY : FRAME_MAX_POSITION_MM;
        const auto with = [&](double v) {
            Frame in = frame_to_idl(distinct_frame());
            (e < 9 ? in.mat[e / 3][e % 3] : in.pos[e - 9]) = v;
            return in;
        };
        SCOPED_TRACE(testing::Message() << "value " << e);
        for (double v : {bound, -bound}) {
            const FRAME f = frame_from_idl(with(v));
            EXPECT_EQ(e < 9 ? f.mat[e / 3][e % 3] : f.pos[e - 9], v);
        }
        for (double v : {bound * (1 + 1e-12), -bound * (1 + 1e-12), 1e308}) {
            try {
                frame_from_idl(with(v));
                ADD_FAILURE() << v << " accepted";
            } catch (const CORBA::BAD_PARAM& ex) {
                EXPECT_EQ(ex.minor(), 0u);
            }
        }
    }
}

}  // namespace
