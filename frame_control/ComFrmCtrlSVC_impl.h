// Velocity planner of the frame-control component and servant of ComFrmCtrl.
#pragma once

#include <rtc/ComponentMutex.h>

#include "com_brisko.hh"
#include "lurix.h"

// Computes the task-space velocity that moves a current frame toward a
// reference frame: position error and rotation angle are combined into one
// error (the angle weighted by rot_weight), the combined speed is gain times
// that error, capped at max_vel, and it is shared between linear and angular
// motion in proportion to their errors so that both shrink in step. Within
// tolerance it commands nothing and reports the reference reached.
//
// The parameters are public: the owning component sets m_tolerance and reads
// m_reached directly. Thread safety: calc_vel and set_param touch the same
// members; the owner keeps them apart with its lock, which it hands to the
// constructor so that set_param (called on an ORB thread) takes it too.
class ComFrmCtrlSVC_impl : public virtual POA_ComFrmCtrl,
                           public virtual PortableServer::RefCountServantBase {
  public:
    // lock: the owning component's lock, taken by set_param around the
    // assignment; it must outlive the planner. The owner must not hold it
    // while calling set_param.
    explicit ComFrmCtrlSVC_impl(RTC::ComponentMutex& lock);
    ~ComFrmCtrlSVC_impl() override;

    // Upper bounds of the parameters: max_vel 1e6 mm/s and rot_weight
    // 1e6 mm/rad keep the combined error and every velocity computed finite
    // for any two frames of ordinary size; gain 1e9 1/s (the speed is capped
    // at max_vel whatever the gain, so this bound only refuses the absurd).
    static constexpr double MAX_GAIN = 1e9;
    static constexpr double MAX_SPEED = 1e6;
    static constexpr double MAX_ROT_WEIGHT = 1e6;

    // Stores the three parameters. Raises CORBA::BAD_PARAM, keeping the
    // previous values and without taking the lock, if any of them is negative,
    // not finite or above its bound; zero is allowed for each (gain or
    // max_vel 0 stop the motion, rot_weight 0 ignores orientation).
    void set_param(CORBA::Double gain, CORBA::Double max_vel, CORBA::Double rot_weight) override;

    // The three parameters, read together under the lock.
    void get_param(CORBA::Double& gain, CORBA::Double& max_vel, CORBA::Double& rot_weight) override;

    // ref, cur: reference and current frame in one common coordinate system.
    // lin, ang: 3 doubles each; receive the linear velocity (position units
    // per second) and the angular velocity (radians per second) in that same
    // coordinate system. Sets m_reached to 1 when the combined error is at or
    // below tolerance (outputs then zero), else 0. A NaN position counts as
    // reached. Allocates nothing; not synchronised (the caller holds the lock).
    void calc_vel(FRAME ref, FRAME cur, double* lin, double* ang);

    double m_gain = 1.0;         // per second
    double m_maxVel = 200.0;     // position units per second
    double m_rotWeight = 200.0;  // position units per radian
    double m_tolerance = 1.0;    // position units
    int m_reached = 0;           // 1 if the last calc_vel found the reference reached

  private:
    RTC::ComponentMutex& m_lock;
};
