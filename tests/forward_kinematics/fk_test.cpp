// Tests of the arm model: exact values at known poses, the tool's timing, and
// agreement with an independent KDL chain and with finite differences.
#include "fk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/jacobian.hpp>
#include <kdl/jntarray.hpp>
#include <random>
#include <vector>

#include "../common/kdl_arm.h"
#include "lurix.h"

namespace {

// The four link lengths add up to 1345, the flange height when all angles are zero. It sets the
// size of the arm for the position tolerance below.
constexpr double kArmLength = 315.0 + 450.0 + 500.0 + 80.0;

FRAME identity_tool() { return FRAME{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}}; }

FRAME offset_tool(double x, double y, double z) {
    FRAME t = identity_tool();
    t.pos[0] = x;
    t.pos[1] = y;
    t.pos[2] = z;
    return t;
}

// What one pose yields: frame 6 is the flange, frame 7 the tool. Rows 0 to 2 of J are the linear
// velocity of the tool point per joint, rows 3 to 5 the joint axes.
struct Sample {
    FRAME frames[8];
    double J[6][7];
};

// calc_fk has to run first, since link_frame hands out the frames of the last calc_fk and not of
// the angles now in th.
Sample run(FK& fk, const double th[7]) {
    Sample s;
    fk.calc_fk(th);
    for (int i = 0; i < 8; ++i) fk.link_frame(i, &s.frames[i]);
    fk.jacob(s.J);
    return s;
}

// The generator is seeded by the caller, so a failing configuration comes up again on the next
// run.
std::vector<std::vector<double>> random_configs(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI);
    std::vector<std::vector<double>> out(n, std::vector<double>(7));
    for (auto& th : out)
        for (double& a : th) a = angle(gen);
    return out;
}

// ------------------------------------------------------------ exact poses

TEST(FkExact, AllAnglesZero) {
    FK fk;
    const double th[7] = {0, 0, 0, 0, 0, 0, 0};
    const Sample s = run(fk, th);
    // Heights grow by one link at a time: 315, then 315 + 450 = 765, then 765 + 500 = 1265, then
    // 1265 + 80 = 1345. Frame 7 equals frame 6 because the tool is still the identity.
    const double height[8] = {315, 315, 765, 765, 1265, 1265, 1345, 1345};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(s.frames[i].mat[r][k], r == k ? 1.0 : 0.0);
        }
        EXPECT_EQ(s.frames[i].pos[0], 0.0);
        EXPECT_EQ(s.frames[i].pos[1], 0.0);
        EXPECT_EQ(s.frames[i].pos[2], height[i]);
    }
    // Columns 1, 3 and 5 turn about y, so row 0 holds the height of the tool point above each
    // joint: 1345 - 315 = 1030, 1345 - 765 = 580, 1345 - 1265 = 80. The other columns turn about z
    // through the tool point and do not move it.
    const double want[6][7] = {{0, 1030, 0, 580, 0, 80, 0}, {0, 0, 0, 0, 0, 0, 0},
                               {0, 0, 0, 0, 0, 0, 0},       {0, 0, 0, 0, 0, 0, 0},
                               {0, 1, 0, 1, 0, 1, 0},       {1, 0, 1, 0, 1, 0, 1}};
    for (int r = 0; r < 6; ++r)
        for (int j = 0; j < 7; ++j)
            EXPECT_EQ(s.J[r][j], want[r][j]) << "J[" << r << "][" << j << "]";
}

TEST(FkExact, ToolOffsetAlongFlangeAxis) {
    FK fk;
    const FRAME tool = offset_tool(0, 0, 100);
    fk.set_tool(&tool);
    const double th[7] = {0, 0, 0, 0, 0, 0, 0};
    const Sample s = run(fk, th);
    EXPECT_EQ(s.frames[7].pos[0], 0.0);
    EXPECT_EQ(s.frames[7].pos[1], 0.0);
    EXPECT_EQ(s.frames[7].pos[2], 1445.0);
    EXPECT_EQ(s.frames[6].pos[2], 1345.0);  // the flange does not move with the tool
    // The Jacobian is taken at the tool point, so each lever grows by the offset of 100: 1445 -
    // 315 = 1130, 1445 - 765 = 680, 1445 - 1265 = 180.
    const double row0[7] = {0, 1130, 0, 680, 0, 180, 0};
    for (int j = 0; j < 7; ++j) EXPECT_EQ(s.J[0][j], row0[j]) << "column " << j;
}

TEST(FkExact, ShoulderQuarterTurn) {
    FK fk;
    const double th[7] = {0, M_PI / 2, 0, 0, 0, 0, 0};
    const Sample s = run(fk, th);
    // The 1030 above the shoulder now lie along +x at shoulder height 315. The tolerance is needed
    // because M_PI / 2 is rounded and its cosine is not exactly zero.
    EXPECT_NEAR(s.frames[7].pos[0], 1030.0, 1e-12);
    EXPECT_NEAR(s.frames[7].pos[1], 0.0, 1e-12);
    EXPECT_NEAR(s.frames[7].pos[2], 315.0, 1e-12);
    double rot[3][3];
    // The expected matrix comes from the same rounded angle, which lets the rotation be compared
    // exactly where the positions above need a tolerance.
    mb(M_PI / 2, rot);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(s.frames[7].mat[r][k], rot[r][k]);
}

// ------------------------------------------------------------ tool handling

TEST(FkTool, NewToolShowsOnlyFromTheNextCalcFk) {
    FK fk;
    const double th[7] = {0.3, -0.4, 0.5, 1.1, -0.2, 0.7, 0.9};
    fk.calc_fk(th);
    FRAME before, after;
    fk.link_frame(7, &before);
    const FRAME tool = turned_tool();
    fk.set_tool(&tool);
    // Read again with no calc_fk in between: set_tool alone must leave the computed frame bit for
    // bit as it was.
    fk.link_frame(7, &after);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(after.pos[r], before.pos[r]);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(after.mat[r][k], before.mat[r][k]);
    }
    fk.calc_fk(th);
    fk.link_frame(7, &after);
    EXPECT_GT(std::fabs(after.pos[0] - before.pos[0]) + std::fabs(after.pos[2] - before.pos[2]),
              1.0);
}

TEST(FkTool, IdentityToolPutsToolFrameOnFlange) {
    FK fk;
    // Exact equality holds at arbitrary angles too, as multiplying by an identity matrix and
    // adding a zero offset does not round.
    for (const auto& th : random_configs(20, 7)) {
        const Sample s = run(fk, th.data());
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(s.frames[7].pos[r], s.frames[6].pos[r]);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(s.frames[7].mat[r][k], s.frames[6].mat[r][k]);
        }
    }
}

// The model applies whatever matrix it is given; refusing a tool that is no rotation is left to
// the servant's set_tool. The offset still adds up as usual: 1345 + 10 = 1355.
TEST(FkTool, NonRotationToolIsUsedUnchanged) {
    FK fk;
    FRAME tool = offset_tool(0, 0, 10);
    tool.mat[0][0] = 2.0;  // a stretch, not a rotation
    fk.set_tool(&tool);
    const double th[7] = {0, 0, 0, 0, 0, 0, 0};
    const Sample s = run(fk, th);
    EXPECT_EQ(s.frames[7].mat[0][0], 2.0);
    EXPECT_EQ(s.frames[7].pos[2], 1355.0);
}

// ------------------------------------------------------------ against KDL

// Frames 0 to 7 and the Jacobian agree with the KDL chain, positions and the
// linear rows to 1e-9 of the arm's size, rotations and axes to 1e-9.
void compare_with_kdl(const FRAME& tool) {
    const KDL::Chain chain = make_kdl_arm(tool);
    KDL::ChainFkSolverPos_recursive kdl_fk(chain);
    KDL::ChainJntToJacSolver kdl_jac(chain);
    KDL::JntArray q(7);
    KDL::Jacobian kdl_J(7);
    std::vector<KDL::Frame> kdl_frames(chain.getNrOfSegments());

    // The tool's length counts as part of the arm, so a long tool loosens the position tolerance
    // in proportion. Without a tool it is 1e-9 * 1345, about 1.3e-6.
    const double size = kArmLength + std::sqrt(v_dot(tool.pos, tool.pos));
    const double len_tol = 1e-9 * size;
    const double unit_tol = 1e-9;

    FK fk;
    fk.set_tool(&tool);
    for (const auto& th : random_configs(300, 42)) {
        for (int j = 0; j < 7; ++j) q(j) = th[j];
        // KDL solvers report failure with a negative code; stopping here keeps stale results out
        // of the comparison.
        ASSERT_GE(kdl_fk.JntToCart(q, kdl_frames), 0);
        ASSERT_GE(kdl_jac.JntToJac(q, kdl_J), 0);
        const Sample s = run(fk, th.data());

        for (int i = 0; i < 8; ++i) {
            const KDL::Frame& k = kdl_frames[i];
            for (int r = 0; r < 3; ++r) {
                ASSERT_NEAR(s.frames[i].pos[r], k.p(r), len_tol) << "frame " << i;
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(s.frames[i].mat[r][c], k.M(r, c), unit_tol) << "frame " << i;
            }
        }
        for (int j = 0; j < 7; ++j) {
            for (int r = 0; r < 3; ++r)
                ASSERT_NEAR(s.J[r][j], kdl_J(r, j), len_tol) << r << "," << j;
            for (int r = 3; r < 6; ++r)
                ASSERT_NEAR(s.J[r][j], kdl_J(r, j), unit_tol) << r << "," << j;
        }
    }
}

TEST(FkAgainstKdl, IdentityTool) { compare_with_kdl(identity_tool()); }
TEST(FkAgainstKdl, TurnedAndOffsetTool) { compare_with_kdl(turned_tool()); }

// ------------------------------------------------------------ Jacobian by differences

TEST(FkJacobian, LinearColumnsAreDerivativesOfTheToolPoint) {
    // For a reach of about 1345, the truncation error (h * h / 6 times the reach) and the rounding
    // error (divided by h) are both near 2e-8, well below the 1e-6 allowed. A much larger or
    // smaller h would let one of them grow.
    const double h = 1e-5;
    FK fk;
    const FRAME tool = turned_tool();
    fk.set_tool(&tool);
    // Taken by value because the loop below shifts one angle at a time.
    for (auto th : random_configs(50, 99)) {
        const Sample s = run(fk, th.data());
        for (int j = 0; j < 7; ++j) {
            const double th_j = th[j];
            FRAME plus, minus;
            th[j] = th_j + h;
            fk.calc_fk(th.data());
            fk.link_frame(7, &plus);
            th[j] = th_j - h;
            fk.calc_fk(th.data());
            fk.link_frame(7, &minus);
            // Put back from the saved value, since adding h again could leave a rounding error in
            // the later columns.
            th[j] = th_j;
            for (int r = 0; r < 3; ++r) {
                const double diff = (plus.pos[r] - minus.pos[r]) / (2 * h);
                EXPECT_NEAR(s.J[r][j], diff, 1e-6) << "row " << r << " joint " << j;
            }
            double axis_len2 = 0.0;
            for (int r = 3; r < 6; ++r) axis_len2 += s.J[r][j] * s.J[r][j];
            // The lower half of each column is a joint axis and must have unit length at every
            // pose.
            EXPECT_NEAR(axis_len2, 1.0, 1e-14) << "joint " << j;
        }
    }
}

}  // namespace
