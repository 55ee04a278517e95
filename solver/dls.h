// Dls: damped-least-squares joint velocities for the 7-joint arm.
//
// Units and frames:
//   Jacobian J (6x7): rows 0-2 the tool point's linear velocity per unit joint
//     rate (mm/rad), rows 3-5 the angular velocity per unit joint rate
//     (rad/rad), all in base coordinates (the layout the forward kinematics
//     publishes);
//   task velocity v (6): linear (mm/s) then angular (rad/s), expressed in the
//     task frame, whose rotation R relative to the base is set with
//     set_task_rotation (identity by default);
//   joint angles th and rest posture (7): rad; joint velocities qdot (7): rad/s.
//
// One solve:
//   1. v_base = (R^T v_lin, R^T v_ang): the task velocity in base coordinates.
//   2. Weighting W = diag(1, 1, 1, L, L, L), L = length_scale (mm/rad), so the
//      angular rows count in millimetres like the linear ones:
//      Jw = W J, vw = W v_base.
//   3. s = smallest singular value of Jw (mm/rad). The damping is
//      lambda^2 = floor^2 + (s < region ? region^2 - s^2 : 0): the floor
//      everywhere, raised smoothly (continuous in s) as the arm nears a
//      singularity, up to floor^2 + region^2 at s = 0.
//   4. qdot = Jw^T (Jw Jw^T + lambda^2 I)^-1 vw.
//   5. With a rest weight k > 0 and joint angles given, the pull toward the
//      rest posture z = k (rest - th) is added through the damped null-space
//      projector: qdot += (I - Jw^T (Jw Jw^T + lambda^2 I)^-1 Jw) z.
//   6. If max |qdot_i| exceeds max_joint_vel, the whole vector is scaled by
//      max_joint_vel / max |qdot_i|, so its direction is kept.
//
// Only fixed-size Eigen types are used: nothing is allocated, here or by Eigen.
//
// Thread safety: solve is const and keeps no state between calls, so solves
// may run concurrently; the setters must not overlap with anything else on the
// same object (the owner serialises them with its lock). Nothing here checks
// the settings: callers pass finite values in the documented ranges.
#pragma once

#include <Eigen/Core>

struct DlsParams {
    double damping_floor = 1e-3;    // > 0, mm/rad
    double singular_region = 40.0;  // >= 0, mm/rad
    double max_joint_vel = 1.5;     // > 0, rad/s
    double length_scale = 200.0;    // > 0, mm/rad
};

class Dls {
  public:
    static constexpr int JOINTS = 7;
    static constexpr int TASK = 6;

    using Jacobian = Eigen::Matrix<double, TASK, JOINTS, Eigen::RowMajor>;
    using TaskVector = Eigen::Matrix<double, TASK, 1>;
    using JointVector = Eigen::Matrix<double, JOINTS, 1>;
    using Rotation = Eigen::Matrix3d;

    // What one solve found, for callers that watch the conditioning.
    struct Report {
        double sigma_min;  // smallest singular value of Jw, mm/rad
        double lambda_sq;  // damping used, (mm/rad)^2
        double scale;      // factor of the speed limit, 1 when not limiting
        bool finite;       // false: the result overflowed and qdot was zeroed
    };

    Dls();

    void set_params(const DlsParams& params) { params_ = params; }
    const DlsParams& params() const { return params_; }

    // Rest posture (rad) and its gain (1/s); a weight of 0 turns the pull off.
    void set_rest(const JointVector& rest, double weight) {
        rest_ = rest;
        rest_weight_ = weight;
    }
    const JointVector& rest() const { return rest_; }
    double rest_weight() const { return rest_weight_; }

    // Rotation of the task frame relative to the base (used as given).
    void set_task_rotation(const Rotation& r) { task_rotation_ = r; }
    const Rotation& task_rotation() const { return task_rotation_; }

    // Joint velocities qdot (rad/s) that move the tool point with the task
    // velocity v (task frame, mm/s then rad/s) at the pose whose Jacobian is J
    // (base coordinates). th: the current joint angles (rad) for the rest
    // pull, or nullptr to leave the pull out. J and v must be finite; if the
    // result still overflows (absurdly large inputs), qdot is set to zero and
    // the report says so.
    Report solve(const Jacobian& J, const TaskVector& v, const JointVector* th,
                 JointVector& qdot) const;

  private:
    DlsParams params_;
    JointVector rest_;
    double rest_weight_;
    Rotation task_rotation_;
};
