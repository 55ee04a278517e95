// Velocity planner: the velocity law over a table of situations, the
// speed-sharing property over random frames, and parameter changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "../common/lock_wait.h"
#include "ComFrmCtrlSVC_impl.h"

namespace {

FRAME identity_at(double x, double y, double z) {
    FRAME f;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) f.mat[r][k] = (r == k) ? 1.0 : 0.0;
    }
    f.pos[0] = x;
    f.pos[1] = y;
    f.pos[2] = z;
    return f;
}

double norm2(const double* v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

struct PlannerCase {
    const char* name;
    double gain, max_vel, rot_weight;
    double offset[3];  // ref.pos - cur.pos
    double rot_z;      // ref orientation: rotation about z by this angle; cur is the identity
    double lin[3];
    double ang[3];
    int reached;
};

// Starting parameters are 1 / 200 / 200 with tolerance 1.
const PlannerCase kCases[] = {
    {"at reference", 1, 200, 200, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 0}, 1},
    {"far: saturated at max_vel", 1, 200, 200, {300, 0, 0}, 0, {200, 0, 0}, {0, 0, 0}, 0},
    {"far, toward ref", 1, 200, 200, {0, -300, 400}, 0, {0, -120, 160}, {0, 0, 0}, 0},
    {"near: proportional", 1, 200, 200, {50, 0, 0}, 0, {50, 0, 0}, {0, 0, 0}, 0},
    {"within tolerance", 1, 200, 200, {0, 0, 0.9}, 0, {0, 0, 0}, {0, 0, 0}, 1},
    {"exactly at tolerance", 1, 200, 200, {0, 0, 1.0}, 0, {0, 0, 0}, {0, 0, 0}, 1},
    {"just outside tolerance", 1, 200, 200, {0, 0, 1.5}, 0, {0, 0, 1.5}, {0, 0, 0}, 0},
    {"rotation only", 1, 200, 200, {0, 0, 0}, 0.5, {0, 0, 0}, {0, 0, 0.5}, 0},
    {"rotation only, negative", 1, 200, 200, {0, 0, 0}, -0.5, {0, 0, 0}, {0, 0, -0.5}, 0},
    // dist 0.05 is below 0.1 * tolerance: no direction, yet err ~ 2 drives the rotation.
    {"tiny offset with rotation", 1, 200, 200, {0.05, 0, 0}, 0.01, {0, 0, 0}, {0, 0, 0.01}, 0},
    // dist 0.5 is inside the tolerance yet above 0.1 * tolerance: both errors close in step.
    {"small offset with rotation", 1, 200, 200, {0.5, 0, 0}, 0.01, {0.5, 0, 0}, {0, 0, 0.01}, 0},
    {"rot_weight 0: proportional", 2, 100, 0, {30, 0, 0}, 0, {60, 0, 0}, {0, 0, 0}, 0},
    {"rot_weight 0: saturated", 2, 100, 0, {80, 0, 0}, 0, {100, 0, 0}, {0, 0, 0}, 0},
    {"rot_weight 0: rotation ignored", 2, 100, 0, {0, 0, 0}, 0.5, {0, 0, 0}, {0, 0, 0}, 1},
    {"gain 0 stops, not reached", 0, 200, 200, {300, 0, 0}, 0.5, {0, 0, 0}, {0, 0, 0}, 0},
    {"max_vel 0 stops, not reached", 1, 0, 200, {300, 0, 0}, 0.5, {0, 0, 0}, {0, 0, 0}, 0},
};

TEST(Planner, VelocityLawTable) {
    for (const PlannerCase& c : kCases) {
        SCOPED_TRACE(c.name);
        RTC::ComponentMutex lock;
        ComFrmCtrlSVC_impl planner(lock);
        planner.set_param(c.gain, c.max_vel, c.rot_weight);
        planner.m_tolerance = 1.0;
        planner.m_reached = c.reached ? 0 : 1;  // must be overwritten

        const FRAME cur = identity_at(100, -40, 900);
        FRAME ref = identity_at(100 + c.offset[0], -40 + c.offset[1], 900 + c.offset[2]);
        mc(c.rot_z, ref.mat);

        double lin[3] = {-1, -1, -1};
        double ang[3] = {-1, -1, -1};
        planner.calc_vel(ref, cur, lin, ang);

        EXPECT_EQ(planner.m_reached, c.reached);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(lin[i], c.lin[i], 1e-9) << "lin[" << i << "]";
            EXPECT_NEAR(ang[i], c.ang[i], 1e-9) << "ang[" << i << "]";
        }
    }
}

// While moving, the combined speed min(max_vel, gain * err) is shared so that
// |lin|^2 + rot_weight^2 |ang|^2 = speed^2, lin points at the reference
// position and ang turns about the axis (in common coordinates) that carries
// the current orientation onto the reference one.
TEST(Planner, SharesCombinedSpeedAlongBothErrors) {
    std::mt19937 rng(20240917);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    auto random_unit = [&](double* v) {
        do {
            for (int i = 0; i < 3; ++i) v[i] = unit(rng);
        } while (norm2(v) < 0.01 || norm2(v) > 1.0);
        sv_mul(1.0 / std::sqrt(norm2(v)), v, v);
    };

    for (int n = 0; n < 500; ++n) {
        SCOPED_TRACE(n);
        const double gain = 0.5 + 4.5 * (unit(rng) + 1) / 2;
        const double max_vel = 50 + 350 * (unit(rng) + 1) / 2;
        const double rot_weight = 10 + 390 * (unit(rng) + 1) / 2;
        const double len = 2 + 598 * (unit(rng) + 1) / 2;
        const double theta = 0.01 + 3.0 * (unit(rng) + 1) / 2;  // up to 3.01 rad, below pi

        FRAME cur;
        double axis[3];
        random_unit(axis);
        make_rot(3.1 * unit(rng), axis, cur.mat);
        for (double& p : cur.pos) p = 500 * unit(rng);

        double dir[3];
        random_unit(dir);
        double u[3];  // rotation from cur to ref, about u in common coordinates
        random_unit(u);
        FRAME ref;
        double turn[3][3];
        make_rot(theta, u, turn);
        m_mul(turn, cur.mat, ref.mat);
        for (int i = 0; i < 3; ++i) ref.pos[i] = cur.pos[i] + len * dir[i];

        RTC::ComponentMutex lock;
        ComFrmCtrlSVC_impl planner(lock);
        planner.set_param(gain, max_vel, rot_weight);
        planner.m_tolerance = 1.0;
        double lin[3];
        double ang[3];
        planner.calc_vel(ref, cur, lin, ang);

        const double err = std::sqrt(len * len + rot_weight * rot_weight * theta * theta);
        const double speed = std::min(max_vel, gain * err);
        ASSERT_EQ(planner.m_reached, 0);
        EXPECT_NEAR(norm2(lin) + rot_weight * rot_weight * norm2(ang), speed * speed,
                    1e-9 * speed * speed);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(lin[i], dir[i] * len * speed / err, 1e-7 * speed) << i;
            EXPECT_NEAR(ang[i], u[i] * theta * speed / err, 1e-7 * speed / rot_weight) << i;
        }
    }
}

// A reference half a turn (or just short of it) from the current orientation
// is as far as the orientation can be off: the planner must keep turning,
// about the axis that carries the current orientation onto the reference
// (either sign at the half turn itself), at the full share of the speed.
TEST(Planner, TurnsTowardReferenceHalfATurnAway) {
    std::mt19937 rng(20250302);
    std::normal_distribution<double> normal;
    auto random_unit = [&](double* v) {
        for (int i = 0; i < 3; ++i) v[i] = normal(rng);
        sv_mul(1.0 / std::sqrt(norm2(v)), v, v);
    };

    for (int n = 0; n < 300; ++n) {
        double u[3];  // rotation from cur to ref, about u in common coordinates
        random_unit(u);
        FRAME cur = identity_at(10 * normal(rng), 10 * normal(rng), 10 * normal(rng));
        if (n % 2 == 1) {  // also from a turned current frame
            double w[3];
            random_unit(w);
            make_rot(3.0 * normal(rng), w, cur.mat);
        }

        for (double short_of_half : {0.0, 1e-9, 1e-6, 1e-3}) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " short by " << short_of_half);
            double turn[3][3];
            if (short_of_half == 0.0) {
                for (int i = 0; i < 3; ++i)  // 2 u u^T - I, exactly symmetric
                    for (int k = 0; k < 3; ++k) turn[i][k] = 2 * u[i] * u[k] - (i == k ? 1 : 0);
            } else {
                make_rot(M_PI - short_of_half, u, turn);
            }
            FRAME ref = cur;
            m_mul(turn, cur.mat, ref.mat);

            RTC::ComponentMutex lock;
            ComFrmCtrlSVC_impl planner(lock);
            planner.set_param(1, 200, 200);
            planner.m_tolerance = 1.0;
            planner.m_reached = 1;  // must be overwritten
            double lin[3] = {-1, -1, -1};
            double ang[3] = {-1, -1, -1};
            planner.calc_vel(ref, cur, lin, ang);

            // err = 200 * angle, far beyond the tolerance: saturated at 200,
            // all of it angular, so |ang| = 200 / rot_weight = 1 rad/s.
            ASSERT_EQ(planner.m_reached, 0);
            EXPECT_NEAR(norm2(lin), 0.0, 1e-18);
            EXPECT_NEAR(std::sqrt(norm2(ang)), 1.0, 1e-9);
            const double along_u = ang[0] * u[0] + ang[1] * u[1] + ang[2] * u[2];
            EXPECT_NEAR(short_of_half == 0.0 ? std::fabs(along_u) : along_u, 1.0, 1e-9);
        }
        if (::testing::Test::HasFailure()) break;  // one frame tells the story
    }
}

void expect_read_back(ComFrmCtrlSVC_impl& planner, const double (&want)[3]) {
    CORBA::Double got[3] = {-1, -1, -1};
    planner.get_param(got[0], got[1], got[2]);
    EXPECT_EQ(got[0], want[0]);
    EXPECT_EQ(got[1], want[1]);
    EXPECT_EQ(got[2], want[2]);
}

// Each accepted set is what the planner then uses and what get_param reads
// back, in set_param's order; before any set, get_param gives the defaults.
TEST(PlannerParams, AcceptsZeroAndPositiveValuesAndReadsThemBack) {
    const double accepted[][3] = {
        {0, 0, 0}, {2.5, 100, 0}, {1e-3, 1e6, 50}, {1e9, 0, 1e-9}, {1e9, 1e6, 1e6}};
    RTC::ComponentMutex lock;
    ComFrmCtrlSVC_impl planner(lock);
    expect_read_back(planner, {1.0, 200.0, 200.0});
    for (const auto& p : accepted) {
        planner.set_param(p[0], p[1], p[2]);
        EXPECT_EQ(planner.m_gain, p[0]);
        EXPECT_EQ(planner.m_maxVel, p[1]);
        EXPECT_EQ(planner.m_rotWeight, p[2]);
        expect_read_back(planner, p);
    }
}

TEST(PlannerParams, ReadWaitsForTheOwnersLock) {
    RTC::ComponentMutex owner_lock;
    ComFrmCtrlSVC_impl planner(owner_lock);
    CORBA::Double gain = 0, max_vel = 0, rot_weight = 0;
    const auto read = [&] { planner.get_param(gain, max_vel, rot_weight); };
    // The owner changes the parameters while it holds the lock; the read,
    // blocked meanwhile, sees only the final values.
    const auto owner_writes = [&] {
        planner.m_gain = 7;
        planner.m_maxVel = 70;
        planner.m_rotWeight = 700;
    };
    EXPECT_TRUE(lock_wait::call_waits_for_lock(owner_lock, read, owner_writes))
        << "get_param did not wait for the owner's lock";
    EXPECT_EQ(gain, 7);
    EXPECT_EQ(max_vel, 70);
    EXPECT_EQ(rot_weight, 700);
}

// Also refused: values past the bounds (gain 1e9, max_vel and rot_weight
// 1e6), which would overflow the velocity.
TEST(PlannerParams, RefusesNegativeOrNonFiniteKeepingOldValues) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          -1.0,
                          -1e-300,
                          1e10,
                          1e308};
    RTC::ComponentMutex owner_lock;
    ComFrmCtrlSVC_impl planner(owner_lock);
    planner.set_param(1.5, 150, 120);
    for (int which = 0; which < 3; ++which) {
        for (double b : bad) {
            SCOPED_TRACE(testing::Message() << "parameter " << which << " = " << b);
            double p[3] = {3, 300, 30};
            p[which] = b;
            EXPECT_THROW(planner.set_param(p[0], p[1], p[2]), CORBA::BAD_PARAM);
            EXPECT_EQ(planner.m_gain, 1.5);
            EXPECT_EQ(planner.m_maxVel, 150);
            EXPECT_EQ(planner.m_rotWeight, 120);
            ASSERT_TRUE(owner_lock.try_lock()) << "refusal left the owner's lock held";
            owner_lock.unlock();
        }
    }
}

TEST(PlannerParams, WaitsForTheOwnersLock) {
    RTC::ComponentMutex owner_lock;
    ComFrmCtrlSVC_impl planner(owner_lock);
    planner.set_param(1, 200, 200);

    const auto set_new = [&] { planner.set_param(2, 100, 0); };
    const auto old_kept = [&] {
        EXPECT_EQ(planner.m_gain, 1);
        EXPECT_EQ(planner.m_maxVel, 200);
        EXPECT_EQ(planner.m_rotWeight, 200);
    };
    EXPECT_TRUE(lock_wait::call_waits_for_lock(owner_lock, set_new, old_kept))
        << "set_param did not wait for the owner's lock";
    EXPECT_EQ(planner.m_gain, 2);
    EXPECT_EQ(planner.m_maxVel, 100);
    EXPECT_EQ(planner.m_rotWeight, 0);
}

}  // namespace
