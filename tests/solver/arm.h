// The arm model's Jacobian in the solver's layout, for the solver's tests.
#pragma once

#include <initializer_list>

#include "dls.h"
#include "fk.h"

namespace solver_test {

// A regular, well-conditioned pose of the arm, and its Jacobian (tool point at
// the flange).
constexpr std::initializer_list<double> REGULAR = {0.3, 0.6, -0.2, 1.2, 0.4, 0.8, 0.1};

inline Dls::JointVector joints(std::initializer_list<double> q) {
    Dls::JointVector v;
    int j = 0;
    for (double a : q) v[j++] = a;
    return v;
}

inline Dls::Jacobian jacobian_at(const Dls::JointVector& q) {
    FK fk;
    fk.calc_fk(q.data());
    double J[6][7];
    fk.jacob(J);
    Dls::Jacobian out;
    for (int r = 0; r < 6; ++r)
        for (int j = 0; j < 7; ++j) out(r, j) = J[r][j];
    return out;
}

// Tool point (mm, base coordinates) at joint angles q.
inline Eigen::Vector3d tool_at(const Dls::JointVector& q) {
    FK fk;
    fk.calc_fk(q.data());
    FRAME f;
    fk.link_frame(7, &f);
    return Eigen::Vector3d(f.pos[0], f.pos[1], f.pos[2]);
}

inline Dls::TaskVector task(std::initializer_list<double> v) {
    Dls::TaskVector t;
    int i = 0;
    for (double a : v) t[i++] = a;
    return t;
}

}  // namespace solver_test
