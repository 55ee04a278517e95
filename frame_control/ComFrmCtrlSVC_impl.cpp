#include "ComFrmCtrlSVC_impl.h"

#include <cmath>

ComFrmCtrlSVC_impl::ComFrmCtrlSVC_impl(RTC::ComponentMutex& lock) : m_lock(lock) {}

ComFrmCtrlSVC_impl::~ComFrmCtrlSVC_impl() = default;

namespace {

// Written so that NaN fails the comparison too.
bool usable(double v, double bound) { return v >= 0.0 && v <= bound; }

}  // namespace

void ComFrmCtrlSVC_impl::set_param(CORBA::Double gain, CORBA::Double max_vel,
                                   CORBA::Double rot_weight) {
    // A negative max_vel would drive the tool away from the reference, a
    // negative gain would never slow down, NaN would reach the solver, and a
    // huge one overflows the velocity (max_vel) or the combined error
    // (rot_weight) to infinity.
    if (!usable(gain, MAX_GAIN) || !usable(max_vel, MAX_SPEED) ||
        !usable(rot_weight, MAX_ROT_WEIGHT)) {
        throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    }
    RTC::ComponentLock hold(m_lock);
    m_gain = gain;
    m_maxVel = max_vel;
    m_rotWeight = rot_weight;
}

void ComFrmCtrlSVC_impl::get_param(CORBA::Double& gain, CORBA::Double& max_vel,
                                   CORBA::Double& rot_weight) {
    RTC::ComponentLock hold(m_lock);
    gain = m_gain;
    max_vel = m_maxVel;
    rot_weight = m_rotWeight;
}

void ComFrmCtrlSVC_impl::calc_vel(FRAME ref, FRAME cur, double* lin, double* ang) {
    // Position error: unit direction toward the reference, or no direction at
    // all when the distance is a small fraction of the tolerance (the
    // direction of a tiny offset is noise).
    double d[3];
    v_sub(ref.pos, cur.pos, d);
    const double dist = std::sqrt(v_dot(d, d));
    if (dist > 0.1 * m_tolerance) {
        sv_mul(1.0 / dist, d, d);
    } else {
        d[0] = 0.0;
        d[1] = 0.0;
        d[2] = 0.0;
    }

    // Orientation error: the rotation from the current to the reference
    // orientation, in the current frame's coordinates, as axis and angle; the
    // axis is then turned into the common coordinate system.
    double r[3][3];
    m_trans(cur.mat, r);
    m_mul(r, ref.mat, r);
    double axis[3];
    const double angle = rot_axis(r, axis);
    mv_mul(cur.mat, axis, axis);

    const double err = std::sqrt(dist * dist + (m_rotWeight * m_rotWeight) * angle * angle);

    // Compared against the quotient so that gain 0 (quotient infinite or NaN)
    // falls through to a speed of 0.
    double speed;
    if (err >= m_maxVel / m_gain) {
        speed = m_maxVel;
    } else {
        speed = m_gain * err;
    }

    // A NaN err fails the test and lands in the reached branch: zero output.
    double lin_speed;
    double ang_speed;
    if (err > m_tolerance) {
        m_reached = 0;
        lin_speed = dist * speed / err;
        ang_speed = speed * angle / err;
    } else {
        m_reached = 1;
        lin_speed = 0.0;
        ang_speed = 0.0;
    }

    for (int i = 0; i < 3; ++i) {
        lin[i] = d[i] * lin_speed;
        ang[i] = axis[i] * ang_speed;
    }
}
