/*
 * Solves for joint velocities through a damped 6x6 matrix, which is factorised once and used for
 * both the task velocity and the rest pull. The speed limit comes last, so it bounds their sum.
 * The settings are only read; results leave through qdot and the report.
 */
#include "dls.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

Dls::Dls() : rest_(JointVector::Zero()), rest_weight_(0.0), task_rotation_(Rotation::Identity()) {}

Dls::Report Dls::solve(const Jacobian& J, const TaskVector& v, const JointVector* th,
                       JointVector& qdot) const {
    using Matrix6 = Eigen::Matrix<double, TASK, TASK>;
    Report report{0.0, 0.0, 1.0, true};

    // Task velocity into base coordinates (R^T for both halves), weighted.
    const double L = params_.length_scale;
    TaskVector vw;
    vw.head<3>() = task_rotation_.transpose() * v.head<3>();
    vw.tail<3>() = L * (task_rotation_.transpose() * v.tail<3>());

    Jacobian Jw = J;
    Jw.bottomRows<3>() *= L;

    Matrix6 A;
    A.noalias() = Jw * Jw.transpose();

    // Smallest singular value of Jw from the smallest eigenvalue of Jw Jw^T
    // (clamped: rounding can leave it slightly negative at a singularity).
    const Eigen::SelfAdjointEigenSolver<Matrix6> eig(A, Eigen::EigenvaluesOnly);
    // Eigen sorts these eigenvalues in increasing order, so index 0 is the smallest.
    const double s = std::sqrt(std::max(0.0, eig.eigenvalues()(0)));
    const double region = params_.singular_region;
    double lambda_sq = params_.damping_floor * params_.damping_floor;
    // With region 40 and s = 30 this adds 1600 - 900 = 700; at s = 40 it would add 0, so the
    // damping has no jump there.
    if (s < region) lambda_sq += region * region - s * s;
    report.sigma_min = s;
    report.lambda_sq = lambda_sq;

    A.diagonal().array() += lambda_sq;
    const Eigen::LDLT<Matrix6> ldlt(A);
    qdot.noalias() = Jw.transpose() * ldlt.solve(vw);

    if (th != nullptr && rest_weight_ > 0.0) {
        const JointVector z = rest_weight_ * (rest_ - *th);
        const TaskVector Jz = Jw * z;
        qdot += z;
        // Applies the null-space projector to z with two products and a solve, without forming the
        // 7x7 matrix.
        qdot.noalias() -= Jw.transpose() * ldlt.solve(Jz);
    }

    const double peak = qdot.cwiseAbs().maxCoeff();
    // Must precede the limit: an infinite peak would give scale 0, and infinity times 0 is NaN.
    if (!std::isfinite(peak)) {
        qdot.setZero();
        report.finite = false;
        report.scale = 0.0;
        return report;
    }
    if (peak > params_.max_joint_vel) {
        // A limit of 1.5 and a peak of 3.0 give 0.5, halving every joint.
        report.scale = params_.max_joint_vel / peak;
        qdot *= report.scale;
    }
    return report;
}
