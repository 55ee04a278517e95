// FK: kinematic model of the 7-joint arm (see fk.h).
#include "fk.h"

#include <cassert>

namespace {

// Link lengths in millimetres.
constexpr double kShoulderHeight = 315.0;
constexpr double kUpperArm = 450.0;
constexpr double kForearm = 500.0;
constexpr double kWristToFlange = 80.0;

}  // namespace

FK::FK() : tool{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}, {0.0, 0.0, 0.0}} {}

FK::~FK() = default;

int FK::calc_fk(const double* th) {
    // Joints 0, 2, 4, 6 turn about z, joints 1, 3, 5 about y.
    mc(th[0], joint_rot[0]);
    mb(th[1], joint_rot[1]);
    mc(th[2], joint_rot[2]);
    mb(th[3], joint_rot[3]);
    mc(th[4], joint_rot[4]);
    mb(th[5], joint_rot[5]);
    mc(th[6], joint_rot[6]);

    m_ass(joint_rot[0], link_rot[0]);
    for (int j = 1; j < 7; ++j) m_mul(link_rot[j - 1], joint_rot[j], link_rot[j]);
    m_mul(link_rot[6], tool.mat, link_rot[7]);

    // A joint's axis is the column of its own frame that it turns about.
    m_vec(2, link_rot[0], axis[0]);
    m_vec(1, link_rot[1], axis[1]);
    m_vec(2, link_rot[2], axis[2]);
    m_vec(1, link_rot[3], axis[3]);
    m_vec(2, link_rot[4], axis[4]);
    m_vec(1, link_rot[5], axis[5]);
    m_vec(2, link_rot[6], axis[6]);

    sv_mul(kUpperArm, axis[2], link_vec[0]);
    sv_mul(kForearm, axis[4], link_vec[1]);
    sv_mul(kWristToFlange, axis[6], link_vec[2]);
    mv_mul(link_rot[6], tool.pos, link_vec[3]);

    link_pos[0][0] = 0.0;
    link_pos[0][1] = 0.0;
    link_pos[0][2] = kShoulderHeight;
    v_ass(link_pos[0], link_pos[1]);
    v_add(link_pos[1], link_vec[0], link_pos[2]);  // elbow
    v_ass(link_pos[2], link_pos[3]);
    v_add(link_pos[3], link_vec[1], link_pos[4]);  // wrist
    v_ass(link_pos[4], link_pos[5]);
    v_add(link_pos[5], link_vec[2], link_pos[6]);  // flange
    v_add(link_pos[6], link_vec[3], link_pos[7]);  // tool point

    // Lever arms are summed from the tool backwards rather than obtained by
    // subtracting positions, so no cancellation creeps into them.
    v_ass(link_vec[3], arm[6]);
    v_add(arm[6], link_vec[2], arm[5]);
    v_ass(arm[5], arm[4]);
    v_add(arm[4], link_vec[1], arm[3]);
    v_ass(arm[3], arm[2]);
    v_add(arm[2], link_vec[0], arm[1]);
    v_ass(arm[1], arm[0]);
    return 0;
}

int FK::link_frame(int i, FRAME* f) const {
    assert(i >= 0 && i < 8);
    m_ass(link_rot[i], f->mat);
    v_ass(link_pos[i], f->pos);
    return 0;
}

int FK::set_tool(const FRAME* f) {
    m_ass(f->mat, tool.mat);
    v_ass(f->pos, tool.pos);
    return 0;
}

int FK::jacob(double J[6][7]) const {
    for (int j = 0; j < 7; ++j) {
        double t[3];
        v_cross(axis[j], arm[j], t);
        J[0][j] = t[0];
        J[1][j] = t[1];
        J[2][j] = t[2];
        J[3][j] = axis[j][0];
        J[4][j] = axis[j][1];
        J[5][j] = axis[j][2];
    }
    return 0;
}
