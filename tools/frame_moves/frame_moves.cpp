/*
 * Composes an offset and a rotation in base axes with an existing frame; movedFrom converts its
 * rotation vector to a matrix and leaves the rest to movedBy.
 */
#include "frame_moves.h"

#include <cmath>

FRAME movedBy(const FRAME& from, const double offset[3], const double rot[3][3]) {
    FRAME f = from;
    v_add(from.pos, offset, f.pos);
    m_mul(rot, from.mat, f.mat);
    return f;
}

FRAME movedFrom(const FRAME& from, const double offset[3], const double rotation[3]) {
    const double angle = std::sqrt(v_dot(rotation, rotation));
    // A zero vector has no axis, and normalising it below would divide by zero.
    if (!(angle > 0)) {
        FRAME f = from;
        v_add(from.pos, offset, f.pos);
        return f;
    }
    double axis[3], rot[3][3];
    sv_mul(1.0 / angle, rotation, axis);
    make_rot(angle, axis, rot);
    return movedBy(from, offset, rot);
}
