// The arm's kinematic chain built independently with Orocos KDL, as the
// reference that the arm model is checked and timed against.
//
// One segment per joint: the joint turns at the segment's root and the segment
// then runs along its own z axis (0 for the y joints, which share their origin
// with the joint before). A last fixed segment carries the tool frame, so the
// chain's tip is the tool frame and KDL's Jacobian refers to the tool point.
#pragma once

#include <kdl/chain.hpp>
#include <kdl/frames.hpp>

#include "lurix.h"

inline KDL::Frame to_kdl(const FRAME& f) {
    const KDL::Rotation r(f.mat[0][0], f.mat[0][1], f.mat[0][2], f.mat[1][0], f.mat[1][1],
                          f.mat[1][2], f.mat[2][0], f.mat[2][1], f.mat[2][2]);
    return KDL::Frame(r, KDL::Vector(f.pos[0], f.pos[1], f.pos[2]));
}

// A tool turned 0.7 rad about (1, 2, 3) and offset in every direction, so
// that the tool step of a model does real work.
inline FRAME turned_tool() {
    FRAME t;
    const double axis[3] = {1, 2, 3};
    make_rot(0.7, axis, t.mat);
    t.pos[0] = 12.0;
    t.pos[1] = -30.0;
    t.pos[2] = 95.0;
    return t;
}

inline KDL::Chain make_kdl_arm(const FRAME& tool) {
    using KDL::Joint;
    using KDL::Segment;
    const auto along_z = [](double len) { return KDL::Frame(KDL::Vector(0.0, 0.0, len)); };
    KDL::Chain chain;
    chain.addSegment(Segment(Joint(Joint::RotZ), along_z(315.0)));
    chain.addSegment(Segment(Joint(Joint::RotY), along_z(0.0)));
    chain.addSegment(Segment(Joint(Joint::RotZ), along_z(450.0)));
    chain.addSegment(Segment(Joint(Joint::RotY), along_z(0.0)));
    chain.addSegment(Segment(Joint(Joint::RotZ), along_z(500.0)));
    chain.addSegment(Segment(Joint(Joint::RotY), along_z(0.0)));
    chain.addSegment(Segment(Joint(Joint::RotZ), along_z(80.0)));
    chain.addSegment(Segment(Joint(Joint::Fixed), to_kdl(tool)));
    return chain;
}
