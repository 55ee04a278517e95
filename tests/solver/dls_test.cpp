// The solver's math alone, on Jacobians of the arm model: exact where the arm
// is regular, bounded near the straight-up singularity, the speed limit, the
// task-frame rotation and the pull toward the rest posture.
#include "dls.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/SVD>
#include <cmath>

#include "arm.h"

namespace {

using solver_test::jacobian_at;
using solver_test::joints;
using solver_test::task;

// Smallest singular value of the weighted Jacobian, computed independently of
// the solver (full SVD instead of eigenvalues of J J^T).
double sigma_min(const Dls::Jacobian& J, double length_scale) {
    Dls::Jacobian Jw = J;
    Jw.bottomRows<3>() *= length_scale;
    return Eigen::JacobiSVD<Dls::Jacobian>(Jw).singularValues()(5);
}

Dls::JointVector solve(const Dls& dls, const Dls::Jacobian& J, const Dls::TaskVector& v,
                       const Dls::JointVector* th = nullptr, Dls::Report* report = nullptr) {
    Dls::JointVector qdot;
    const Dls::Report r = dls.solve(J, v, th, qdot);
    if (report != nullptr) *report = r;
    return qdot;
}

TEST(Dls, ReproducesTheTaskVelocityExactlyOnARegularPose) {
    const Dls::Jacobian J = jacobian_at(joints(solver_test::REGULAR));
    const Dls dls;
    // Premise: the pose lies outside the region where the damping rises.
    ASSERT_GT(sigma_min(J, dls.params().length_scale), 1.5 * dls.params().singular_region);

    const Dls::TaskVector cases[] = {
        task({20, 0, 0, 0, 0, 0}),
        task({0, -15, 5, 0, 0, 0}),
        task({0, 0, 0, 0.05, 0, 0}),
        task({0, 0, 0, 0, -0.03, 0.04}),
        task({10, -8, 12, 0.02, 0.01, -0.03}),
    };
    for (const auto& v : cases) {
        SCOPED_TRACE(::testing::Message() << v.transpose());
        Dls::Report report;
        const Dls::JointVector qdot = solve(dls, J, v, nullptr, &report);
        EXPECT_EQ(report.scale, 1.0);  // below the speed limit
        EXPECT_TRUE(report.finite);
        const Dls::TaskVector achieved = J * qdot;
        EXPECT_LT((achieved - v).norm() / v.norm(), 1e-6);
        // The least-squares solution has no component in the null space: it
        // is a combination of the rows of J.
        const Dls::JointVector residual =
            qdot - J.transpose() * (J * J.transpose()).ldlt().solve(J * qdot);
        EXPECT_LT(residual.norm(), 1e-6 * qdot.norm());
    }
}

TEST(Dls, StaysBoundedAtAndNearTheStraightUpPose) {
    Dls dls;
    DlsParams p;
    p.max_joint_vel = 1e9;  // the speed limit must not hide an unbounded solution
    dls.set_params(p);
    // Extending along the arm (base z) and sideways (base y) cannot be done at
    // the straight-up pose; a slightly bent elbow makes them possible only
    // with huge undamped joint rates.
    const Dls::TaskVector directions[] = {task({0, 0, 100, 0, 0, 0}), task({0, 100, 0, 0, 0, 0}),
                                          task({0, 0, 0, 0.5, 0, 0})};
    for (double elbow : {0.0, 1e-6, 1e-3, 1e-2, 0.05}) {
        const Dls::Jacobian J = jacobian_at(joints({0, 0, 0, elbow, 0, 0, 0}));
        const double s = sigma_min(J, p.length_scale);
        ASSERT_LT(s, 0.5 * p.singular_region) << elbow;
        for (const auto& v : directions) {
            SCOPED_TRACE(::testing::Message() << "elbow " << elbow << " v " << v.transpose());
            Dls::Report report;
            const Dls::JointVector qdot = solve(dls, J, v, nullptr, &report);
            EXPECT_NEAR(report.sigma_min, s, 1e-6 * p.singular_region);
            // Damped least squares gains at most 1 / (2 lambda) per unit of
            // weighted task velocity, lambda^2 >= region^2 - s^2 here.
            Dls::TaskVector vw = v;
            vw.tail<3>() *= p.length_scale;
            const double bound =
                vw.norm() / (2.0 * std::sqrt(p.singular_region * p.singular_region - s * s));
            EXPECT_TRUE(qdot.allFinite());
            EXPECT_LE(qdot.norm(), bound * (1 + 1e-9));
        }
    }
}

TEST(Dls, SpeedLimitScalesTheWholeVectorKeepingItsDirection) {
    const Dls::Jacobian J = jacobian_at(joints(solver_test::REGULAR));
    Dls unlimited;
    DlsParams p;
    p.max_joint_vel = 1e9;
    unlimited.set_params(p);
    Dls limited;  // default limit 1.5 rad/s

    const Dls::TaskVector v = task({600, -300, 200, 0.5, 0.2, -0.4});
    const Dls::JointVector unscaled = solve(unlimited, J, v);
    const double peak = unscaled.cwiseAbs().maxCoeff();
    ASSERT_GT(peak, 1.5);
    Dls::Report report;
    const Dls::JointVector qdot = solve(limited, J, v, nullptr, &report);
    EXPECT_DOUBLE_EQ(qdot.cwiseAbs().maxCoeff(), 1.5);
    EXPECT_DOUBLE_EQ(report.scale, 1.5 / peak);
    for (int j = 0; j < 7; ++j) EXPECT_NEAR(qdot[j], unscaled[j] * 1.5 / peak, 1e-12) << j;

    // Below the limit nothing is scaled.
    const Dls::TaskVector slow = v * (0.9 / peak);
    EXPECT_EQ(solve(limited, J, slow), solve(unlimited, J, slow));
}

TEST(Dls, TaskVelocityIsRotatedFromTheTaskFrameIntoBaseCoordinates) {
    const Dls::Jacobian J = jacobian_at(joints(solver_test::REGULAR));
    const Dls base;
    // A rotation that is not its own transpose, so R and R^T differ.
    const Dls::Rotation R = (Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitZ()) *
                             Eigen::AngleAxisd(-0.4, Eigen::Vector3d::UnitX()))
                                .toRotationMatrix();
    Dls rotated;
    rotated.set_task_rotation(R);

    const Dls::TaskVector v_base = task({15, -10, 5, 0.02, 0.03, -0.01});
    Dls::TaskVector v_task;
    v_task.head<3>() = R * v_base.head<3>();
    v_task.tail<3>() = R * v_base.tail<3>();
    const Dls::JointVector expected = solve(base, J, v_base);
    const Dls::JointVector qdot = solve(rotated, J, v_task);
    EXPECT_LT((qdot - expected).norm(), 1e-12 * expected.norm());
    EXPECT_LT((J * qdot - v_base).norm(), 1e-6 * v_base.norm());
}

TEST(Dls, RestPullMovesTowardTheRestPostureWithoutChangingTheTaskMotion) {
    const Dls::JointVector th = joints(solver_test::REGULAR);
    const Dls::Jacobian J = jacobian_at(th);
    Dls dls;
    const Dls::JointVector rest = joints({0, 0.5, 0, 1.0, 0, 0.5, 0});
    dls.set_rest(rest, 0.5);

    for (const auto& v : {task({0, 0, 0, 0, 0, 0}), task({10, -5, 8, 0.01, 0, 0.02})}) {
        SCOPED_TRACE(::testing::Message() << v.transpose());
        const Dls::JointVector without = solve(dls, J, v);  // no angles: no pull
        const Dls::JointVector with = solve(dls, J, v, &th);
        const Dls::JointVector pull = with - without;
        // The pull happens, and points toward rest ...
        EXPECT_GT(pull.norm(), 1e-3);
        EXPECT_GT(pull.dot(rest - th), 0.0);
        // ... entirely inside the null space: the tool moves as commanded.
        EXPECT_LT((J * pull).norm(), 1e-6 * (1.0 + (J * without).norm()));
        EXPECT_LT((J * with - v).norm(), 1e-6 * (1.0 + v.norm()));
    }

    // Integrating the pull alone brings the joints closer to rest while the
    // tool stays where it was.
    Dls::JointVector q = th;
    const double start = (rest - q).norm();
    for (int step = 0; step < 400; ++step) {
        const Dls::JointVector qdot = solve(dls, jacobian_at(q), task({0, 0, 0, 0, 0, 0}), &q);
        q += 0.01 * qdot;
    }
    EXPECT_LT((rest - q).norm(), 0.9 * start);
    EXPECT_LT((solver_test::tool_at(q) - solver_test::tool_at(th)).norm(), 1.0);

    // Weight zero turns the pull off.
    dls.set_rest(rest, 0.0);
    EXPECT_EQ(solve(dls, J, task({10, 0, 0, 0, 0, 0}), &th),
              solve(dls, J, task({10, 0, 0, 0, 0, 0})));
}

TEST(Dls, AnOverflowingResultBecomesZero) {
    const Dls dls;
    const Dls::Jacobian J = Dls::Jacobian::Constant(1e200);
    Dls::Report report;
    const Dls::JointVector qdot = solve(dls, J, task({1, 0, 0, 0, 0, 0}), nullptr, &report);
    EXPECT_FALSE(report.finite);
    EXPECT_EQ(qdot, Dls::JointVector::Zero());
}

}  // namespace
