// ComSolverSVC_impl: servant of the ComSolver service; owns the component's
// solver settings.
//
// The servant holds the one Dls object of its component: the service changes
// its settings and the component's task-velocity callback solves with it. Every
// operation checks all of its values first and raises CORBA::BAD_PARAM, with
// nothing changed, if one is unusable; only then does it take the lock and
// copy the values in, so a solve always sees one whole set of settings.
#pragma once

#include <rtc/ComponentMutex.h>

#include "com_solver.hh"
#include "dls.h"

class ComSolverSVC_impl : public virtual POA_ComSolver,
                          public virtual PortableServer::RefCountServantBase {
  public:
    // lock: the owning component's lock; it must outlive the servant. The
    // owner must not hold it while calling the operations below.
    explicit ComSolverSVC_impl(RTC::ComponentMutex& lock);
    ~ComSolverSVC_impl() override;

    // Upper bounds of the settings, so that every solve stays finite: lengths
    // per radian (damping_floor, singular_region, length_scale) 1e6 mm/rad,
    // max_joint_vel 1e3 rad/s, rest angles 1e3 rad, rest weight 1e6 1/s.
    static constexpr double MAX_LENGTH_PER_RAD = 1e6;
    static constexpr double MAX_JOINT_VEL = 1e3;
    static constexpr double MAX_REST_ANGLE = 1e3;
    static constexpr double MAX_REST_WEIGHT = 1e6;

    // Refused unless all four are finite, damping_floor > 0,
    // singular_region >= 0, max_joint_vel > 0 and length_scale > 0, each
    // within its bound.
    void set_param(CORBA::Double damping_floor, CORBA::Double singular_region,
                   CORBA::Double max_joint_vel, CORBA::Double length_scale) override;

    // Refused unless the seven angles are within MAX_REST_ANGLE and weight is
    // >= 0 and within MAX_REST_WEIGHT.
    void set_rest(const Joints rest, CORBA::Double weight) override;

    // Takes task.mat as the task-frame rotation (row by row, not transposed);
    // pos is not used. Refused if any of the twelve values is not finite or
    // beyond the bounds of frame_payload.h, or the matrix is not a rotation
    // (frame_from_idl).
    void set_task_frame(const Frame& task) override;

    // The settings as the matching set takes them, each read whole under the
    // lock; get_task_frame gives the rotation with pos zero.
    void get_param(CORBA::Double& damping_floor, CORBA::Double& singular_region,
                   CORBA::Double& max_joint_vel, CORBA::Double& length_scale) override;
    void get_rest(Joints rest, CORBA::Double& weight) override;
    Frame get_task_frame() override;

    // The solver. Callers hold the owner's lock around their use of it.
    Dls& dls() { return m_dls; }
    const Dls& dls() const { return m_dls; }

  private:
    Dls m_dls;
    RTC::ComponentMutex& m_lock;
};
