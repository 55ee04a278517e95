/*
 * Moves solver settings between CORBA calls and the one Dls object that the component also solves
 * with. Setters build a complete local value from checked input and hold the lock only while
 * storing it; getters copy out under the same lock. Dls checks nothing itself, so the bounds
 * applied here are what keep its settings usable.
 */
#include "ComSolverSVC_impl.h"

#include <cmath>

#include "frame_payload.h"

namespace {
// COMPLETED_NO tells the client that the operation had no effect, so this must run before anything
// in m_dls is changed.
void refuse_unless(bool ok) {
    if (!ok) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
}
// Written so that NaN fails every comparison and is refused with the rest.
bool positive_within(double v, double bound) { return v > 0.0 && v <= bound; }
bool non_negative_within(double v, double bound) { return v >= 0.0 && v <= bound; }
}  // namespace

ComSolverSVC_impl::ComSolverSVC_impl(RTC::ComponentMutex& lock) : m_lock(lock) {}

ComSolverSVC_impl::~ComSolverSVC_impl() = default;

void ComSolverSVC_impl::set_param(CORBA::Double damping_floor, CORBA::Double singular_region,
                                  CORBA::Double max_joint_vel, CORBA::Double length_scale) {
    // Zero is refused here but allowed for singular_region: the floor alone keeps the damped
    // matrix invertible when the region is 0 and the arm is at a singularity.
    refuse_unless(positive_within(damping_floor, MAX_LENGTH_PER_RAD));
    refuse_unless(non_negative_within(singular_region, MAX_LENGTH_PER_RAD));
    refuse_unless(positive_within(max_joint_vel, MAX_JOINT_VEL));
    refuse_unless(positive_within(length_scale, MAX_LENGTH_PER_RAD));
    DlsParams p;
    p.damping_floor = damping_floor;
    p.singular_region = singular_region;
    p.max_joint_vel = max_joint_vel;
    p.length_scale = length_scale;
    RTC::ComponentLock hold(m_lock);
    m_dls.set_params(p);
}

void ComSolverSVC_impl::set_rest(const Joints rest, CORBA::Double weight) {
    refuse_unless(non_negative_within(weight, MAX_REST_WEIGHT));
    Dls::JointVector r;
    for (int j = 0; j < Dls::JOINTS; ++j) {
        // A NaN angle fails this comparison too. Since r is a local, a bad seventh angle leaves
        // the stored posture untouched.
        refuse_unless(std::fabs(rest[j]) <= MAX_REST_ANGLE);
        r[j] = rest[j];
    }
    RTC::ComponentLock hold(m_lock);
    m_dls.set_rest(r, weight);
}

void ComSolverSVC_impl::set_task_frame(const Frame& task) {
    // The conversion refuses bad frames by throwing, so it comes before the lock and the store.
    const FRAME f = frame_from_idl(task);
    Dls::Rotation m;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) m(r, k) = f.mat[r][k];
    }
    RTC::ComponentLock hold(m_lock);
    m_dls.set_task_rotation(m);
}

void ComSolverSVC_impl::get_param(CORBA::Double& damping_floor, CORBA::Double& singular_region,
                                  CORBA::Double& max_joint_vel, CORBA::Double& length_scale) {
    DlsParams p;
    {
        RTC::ComponentLock hold(m_lock);
        p = m_dls.params();
    }
    damping_floor = p.damping_floor;
    singular_region = p.singular_region;
    max_joint_vel = p.max_joint_vel;
    length_scale = p.length_scale;
}

void ComSolverSVC_impl::get_rest(Joints rest, CORBA::Double& weight) {
    Dls::JointVector r;
    {
        RTC::ComponentLock hold(m_lock);
        r = m_dls.rest();
        // Read under the same lock as the posture, so both come from one set_rest call.
        weight = m_dls.rest_weight();
    }
    for (int j = 0; j < Dls::JOINTS; ++j) rest[j] = r[j];
}

Frame ComSolverSVC_impl::get_task_frame() {
    Dls::Rotation m;
    {
        RTC::ComponentLock hold(m_lock);
        m = m_dls.task_rotation();
    }
    Frame out;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) out.mat[r][k] = m(r, k);
        // The solver stores no position; zeros keep the field from being returned unset.
        out.pos[r] = 0.0;
    }
    return out;
}
