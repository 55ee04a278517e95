// Reference frames from engineering terms against the geometry library, and
// the rotation check that guards frame ports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "frame_moves.h"
#include "reference.h"

namespace compctl {
namespace {

constexpr double PI = 3.14159265358979323846;

// Angles are in radians. Position and `relative` keep the defaults of RefSpec, so the result
// describes a rotation alone.
RefSpec abcSpec(double a, double b, double c) {
    RefSpec r;
    r.rotation = RefSpec::Rotation::Abc;
    r.abc[0] = a;
    r.abc[1] = b;
    r.abc[2] = c;
    return r;
}

// The axis need not have unit length; one test below passes the same direction at several lengths.
RefSpec axisAngleSpec(double x, double y, double z, double angle) {
    RefSpec r;
    r.rotation = RefSpec::Rotation::AxisAngle;
    r.axis[0] = x;
    r.axis[1] = y;
    r.axis[2] = z;
    r.angle = angle;
    return r;
}

// A round trip: the angles are made into a matrix, and mabc has to find them again. The middle
// angle stays inside ±pi/2 (1.5 against about 1.571), because beyond that a second set of angles
// describes the same rotation.
TEST(RefMaths, AbcAnglesComeBackFromMabc) {
    const double cases[][3] = {{0, 0, 0},        {0, 0.5, 0},       {0.3, -0.2, 1.1},
                               {-2.5, 1.2, 3.0}, {3.0, -1.5, -3.0}, {1e-9, 0, -1e-9}};
    for (const auto& abc : cases) {
        double m[3][3], back[3];
        refRotation(abcSpec(abc[0], abc[1], abc[2]), m);
        std::string why;
        EXPECT_TRUE(isRotation(m, 1e-12, &why)) << why;
        mabc(m, back);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], abc[i], 1e-9) << abc[0] << " " << abc[1] << " " << abc[2];
    }
}

TEST(RefMaths, AbcIsXThenYThenZAboutMovingAxes) {
    // m = ma(pi/2) mb(pi/2): the new x axis is m e_x = ma(mb e_x) =
    // ma((0, 0, -1)) = (0, 1, 0); the other order would give (0, 0, -1).
    double m[3][3];
    refRotation(abcSpec(PI / 2, PI / 2, 0), m);
    // Column 0 of a rotation matrix is the image of the x axis.
    const double expectedColumn0[3] = {0, 1, 0};
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(m[r][0], expectedColumn0[r], 1e-12) << r;
}

TEST(RefMaths, AxisAngleTurnsAboutTheGivenAxisOfAnyLength) {
    for (const double length : {1.0, 5.0, 1e-3}) {
        double m[3][3];
        refRotation(axisAngleSpec(0, 0, length, PI / 2), m);
        // A quarter turn about z takes x to y and y to -x.
        EXPECT_NEAR(m[1][0], 1.0, 1e-12) << length;
        EXPECT_NEAR(m[0][1], -1.0, 1e-12) << length;
        EXPECT_NEAR(m[2][2], 1.0, 1e-12) << length;
    }
}

TEST(RefMaths, AbsoluteFrameIsThePositionAndTheRotation) {
    RefSpec r = axisAngleSpec(1, 0, 0, 0.4);
    r.xyz[0] = 300;
    r.xyz[1] = -20;
    r.xyz[2] = 1200;
    // An absolute reference needs no current frame, hence the null pointer; a relative one is
    // given the frame it starts from.
    const FRAME f = refFrame(r, nullptr);
    double m[3][3];
    refRotation(r, m);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.pos[i], r.xyz[i]);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(f.mat[i][k], m[i][k]);
    }
}

TEST(RefMaths, RelativeMovesTheToolPointAndTurnsAboutBaseAxesThroughIt) {
    FRAME current;
    // The current frame is turned on purpose. From an unturned one, rotating about base axes and
    // about tool axes would give the same matrix, and a wrong order of multiplication would go
    // unnoticed.
    mb(0.3, current.mat);
    current.pos[0] = 100;
    current.pos[1] = 200;
    current.pos[2] = 300;
    RefSpec r = axisAngleSpec(0, 0, 1, PI / 2);
    r.relative = true;
    r.xyz[0] = 10;
    r.xyz[2] = -5;
    // Expected position: 100 + 10, 200 + 0 and 300 - 5. A turn applied to the position as well
    // would carry the point around the base origin.
    const FRAME f = refFrame(r, &current);
    // The tool point moves by the offset only, whatever the rotation.
    EXPECT_DOUBLE_EQ(f.pos[0], 110);
    EXPECT_DOUBLE_EQ(f.pos[1], 200);
    EXPECT_DOUBLE_EQ(f.pos[2], 295);
    // Each tool axis turns a quarter about base z: (x, y, z) -> (-y, x, z).
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(f.mat[0][k], -current.mat[1][k], 1e-12) << k;
        EXPECT_NEAR(f.mat[1][k], current.mat[0][k], 1e-12) << k;
        EXPECT_NEAR(f.mat[2][k], current.mat[2][k], 1e-12) << k;
    }
    // The demo's relative references are the same move.
    const double rotation[3] = {0, 0, PI / 2};
    // Here the turn is given as a vector, the axis scaled by the angle, in place of a separate
    // axis and angle.
    const FRAME demo = movedFrom(current, r.xyz, rotation);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(demo.pos[i], f.pos[i], 1e-12);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(demo.mat[i][k], f.mat[i][k], 1e-12);
    }

    RefSpec noTurn;
    noTurn.relative = true;
    noTurn.xyz[1] = 1;
    const FRAME moved = refFrame(noTurn, &current);
    // With no rotation asked for, the matrix must come through bit for bit, so the comparison has
    // no tolerance.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(moved.mat[i][k], current.mat[i][k]);
}

TEST(RotationCheck, OnlyProperOrthonormalMatricesPass) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double m[3][3];
        bool ok;
    };
    // The rows each break one rule. At 1e-5 off, the first two columns have a dot product of 1e-5,
    // above the limit, while 1e-8 stays below it. The reflection is orthonormal but has
    // determinant -1. NaN compares false with everything, so a check written only as "error >
    // tolerance" would let it pass.
    Case cases[] = {
        {"identity", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, true},
        {"within 1e-6", {{1 + 1e-8, 0, 0}, {0, 1, 0}, {0, 0, 1}}, true},
        {"scaled", {{1.001, 0, 0}, {0, 1, 0}, {0, 0, 1}}, false},
        {"off by 1e-5", {{1, 1e-5, 0}, {0, 1, 0}, {0, 0, 1}}, false},
        {"reflection", {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}, false},
        {"zero", {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, false},
        {"NaN", {{nan, 0, 0}, {0, 1, 0}, {0, 0, 1}}, false},
    };
    for (auto& c : cases) {
        std::string why;
        EXPECT_EQ(isRotation(c.m, ROTATION_TOLERANCE, &why), c.ok) << c.name << ": " << why;
        // A refusal has to give its reason, since `why` is what the user can be told.
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.name;
        }
    }
    double turned[3][3];
    mb(0.3, turned);
    std::string why;
    EXPECT_TRUE(isRotation(turned, ROTATION_TOLERANCE, &why)) << why;
}

TEST(RotationCheck, TwelveValueWritesIntoFramePortsAreChecked) {
    // The 0.5 beside the diagonal makes the first two columns no longer perpendicular; the last
    // three values are the position and play no part in the check.
    const std::vector<double> sheared{1, 0.5, 0, 0, 1, 0, 0, 0, 1, 300, 0, 1200};
    const std::vector<double> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1, 300, 0, 1200};
    // The rows hold references to the two vectors above, which therefore have to outlive the
    // table.
    const struct {
        const char* port;
        const std::vector<double>& values;
        bool allowed;
    } cases[] = {
        {"ref_frm", sheared, false}, {"cur_frm", sheared, false}, {"frame", sheared, false},
        {"ref_frm", rotation, true}, {"th", sheared, true},       {"frames", sheared, true},
        {"_frm", sheared, true},
    };
    // The sheared matrix passes on ports that do not carry frames. "frames" and "_frm" mark the
    // edges of the name rule: neither resembling "frame" nor being the bare suffix is enough.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(checkFrameWrite(c.port, c.values, &error), c.allowed) << c.port;
        if (!c.allowed) {
            EXPECT_NE(error.find(c.port), std::string::npos) << error;
        }
    }
    // Any other length is the port's business (it refuses a short sample).
    std::string error;
    EXPECT_TRUE(checkFrameWrite("ref_frm", std::vector<double>(11, 7.0), &error));
    EXPECT_TRUE(isFramePort("ref_frm") && isFramePort("frame") && !isFramePort("vel"));
}

}  // namespace
}  // namespace compctl
