// Reference frames made relative to a current one, as an operator states
// them: an offset of the tool point and a rotation about axes parallel to the
// base axes through that point. Used by the demo's references and by
// compctl's `ref --relative`.
#pragma once

#include "lurix.h"

// Beyond these an offset or a rotation is a typing error, not a place the arm
// could go (its reach is about a metre); they also keep squared norms finite.
constexpr double MAX_OFFSET_MM = 1e4;
constexpr double MAX_ROTATION_RAD = 1e3;

// `from` moved by `offset` (base coordinates) and turned by `rot` about the
// base axes through its own origin: pos = from.pos + offset,
// mat = rot * from.mat.
FRAME movedBy(const FRAME& from, const double offset[3], const double rot[3][3]);

// The same with the rotation given as a rotation vector (rad); a zero vector
// leaves the orientation exactly as it was.
FRAME movedFrom(const FRAME& from, const double offset[3], const double rotation[3]);
