/*
 * Feeds joint angles to the component and checks the frame and Jacobian it publishes for each
 * sample, against exact values at the upright pose and against KDL at random ones. The rig
 * delivers samples to the in-port and records the output, while tools are set by calling the
 * service directly. The component must be activated first, and a new tool shows only in samples
 * fed after it was set. Frames are published as nine rotation values row by row followed by the
 * position, Jacobians as 42 values row by row.
 */
#include "kelda.h"

#include <gtest/gtest.h>

#include <cmath>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <random>

#include "../common/kdl_arm.h"
#include "../common/probe.h"
#include "../components/rig.h"
#include "frame_payload.h"

namespace {

// A tool at (x, y, z), turned by `angle` about z.
FRAME tool(double x, double y, double z, double angle = 0.0) {
    const double c = std::cos(angle), s = std::sin(angle);
    return FRAME{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}, {x, y, z}};
}

// The component on the shared rig, which records what it publishes on
// "frame" and "jacob" and in which order across them.
class Kelda : public ::testing::Test {
  protected:
    void angles(std::initializer_list<double> v) { rig.feed({"th", probe::sample(v)}); }
    // Port names in the order of publication across both ports, which the last value of each port
    // alone would not show.
    std::vector<std::string> order() const {
        std::vector<std::string> ports;
        for (const components::Published& p : rig.published()) ports.push_back(p.port);
        return ports;
    }

    // Must stay declared before fk, whose initializer reads the component out of the rig.
    components::Rig rig{components::Component(new kelda(nullptr))};
    kelda* fk = &rig.component<kelda>();
};

TEST_F(Kelda, StraightUpPoseAndToolOffsetGiveTheExactValues) {
    ASSERT_EQ(fk->activate(), RTC::RTC_OK);
    angles({0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(rig.last("frame"), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1345}));
    // Entry (r, j) of the Jacobian lies at 7 * r + j, so row 4 starts at 28 and row 5 at 35. The
    // rows not filled in stay zero.
    std::vector<double> J(42, 0.0);
    const double row0[7] = {0, 1030, 0, 580, 0, 80, 0};
    const double row4[7] = {0, 1, 0, 1, 0, 1, 0};
    const double row5[7] = {1, 0, 1, 0, 1, 0, 1};
    for (int j = 0; j < 7; ++j) {
        J[j] = row0[j];
        J[28 + j] = row4[j];
        J[35 + j] = row5[j];
    }
    EXPECT_EQ(rig.last("jacob"), J);

    // A new tool takes effect from the next sample on.
    fk->service().set_tool(frame_to_idl(tool(0, 0, 100)));
    angles({0, 0, 0, 0, 0, 0, 0});
    // Index 11 is the z position: 1345 + 100.
    EXPECT_EQ(rig.last("frame")[11], 1445.0);
    const std::vector<double> jacob = rig.last("jacob");
    EXPECT_EQ(std::vector<double>(jacob.begin(), jacob.begin() + 7),
              (std::vector<double>{0, 1130, 0, 680, 0, 180, 0}));
    EXPECT_EQ(order(), (std::vector<std::string>{"frame", "jacob", "frame", "jacob"}));
}

TEST_F(Kelda, ARefusedToolKeepsTheOldOne) {
    ASSERT_EQ(fk->activate(), RTC::RTC_OK);
    EXPECT_THROW(fk->service().set_tool(frame_to_idl(tool(0, NAN, 0))), CORBA::BAD_PARAM);
    FRAME stretched = tool(0, 0, 0);  // stretched along x: published frames would not be rigid
    stretched.mat[0][0] = 2.0;
    EXPECT_THROW(fk->service().set_tool(frame_to_idl(stretched)), CORBA::BAD_PARAM);
    // Published only after both refusals, so a rejected tool that had still reached the model
    // would show here as a stretched first entry or a NaN.
    angles({0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(rig.last("frame")[0], 1.0);
    EXPECT_EQ(rig.last("frame")[11], 1345.0);
}

// What the component publishes agrees with an independent implementation.
TEST_F(Kelda, PublishedFrameAndJacobianAgreeWithKdl) {
    ASSERT_EQ(fk->activate(), RTC::RTC_OK);
    const FRAME tools[] = {tool(0, 0, 0), tool(12, -30, 95, 0.7)};
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    // Flange height plus the largest tool offset, which makes the position tolerance 1e-9 * 1440,
    // about 1.4e-6.
    const double scale = 1345.0 + 95.0;
    for (const FRAME& t : tools) {
        fk->service().set_tool(frame_to_idl(t));
        const KDL::Chain chain = make_kdl_arm(t);
        KDL::ChainFkSolverPos_recursive position(chain);
        KDL::ChainJntToJacSolver jacobian(chain);
        for (int n = 0; n < 200; ++n) {
            KDL::JntArray q(7);
            RTC::TimedDoubleSeq s;
            s.tm = RTC::Time{};  // unstamped
            s.data.length(7);
            // The same double goes to the component and to KDL, so differences come from the
            // computation alone.
            for (unsigned k = 0; k < 7; ++k) s.data[k] = q(k) = angle(rng);
            rig.feed({"th", s});
            const std::vector<double> frame = rig.last("frame"), jacob = rig.last("jacob");
            KDL::Frame expected;
            KDL::Jacobian J(7);
            ASSERT_GE(position.JntToCart(q, expected), 0);
            ASSERT_GE(jacobian.JntToJac(q, J), 0);
            for (int r = 0; r < 3; ++r) {
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(frame[3 * r + k], expected.M(r, k), 1e-9);
                EXPECT_NEAR(frame[9 + r], expected.p(r), 1e-9 * scale);
            }
            // The three linear rows carry lengths and get the scaled tolerance; the axis rows are
            // unit vectors and get the plain one.
            for (int r = 0; r < 6; ++r)
                for (int j = 0; j < 7; ++j)
                    EXPECT_NEAR(jacob[7 * r + j], J(r, j), r < 3 ? 1e-9 * scale : 1e-9);
        }
    }
}

}  // namespace
