// Reference frames from engineering terms (`ref`), and the check that keeps a
// malformed rotation out of a frame port (`write`).
#pragma once

#include <string>
#include <vector>

#include "command.h"
#include "frame_payload.h"
#include "lurix.h"

namespace compctl {

// The rotation `ref` asks for: ma(A) mb(B) mc(C) for --abc, make_rot for
// --axis-angle, the identity for none.
void refRotation(const RefSpec& ref, double rot[3][3]);

// The frame to write: absolute, or with `current` (the pose now) the relative
// move of frame_moves.h: the tool point offset by xyz and the orientation
// turned about base axes through it.
FRAME refFrame(const RefSpec& ref, const FRAME* current);

// True if `m` is a rotation: m m^T within `tolerance` of the identity in
// every element and determinant above 0 (check_rotation, frame_payload.h, the
// rule the services apply to frames). Else false with *why.
bool isRotation(const double m[3][3], double tolerance, std::string* why);

constexpr double ROTATION_TOLERANCE = FRAME_ROTATION_TOLERANCE;

// Ports that carry frames, by name: "frame" or a name ending in "_frm".
bool isFramePort(const std::string& port);

// A write of 12 values into a frame port must hold a rotation; true if the
// write may go ahead, else false with *error.
bool checkFrameWrite(const std::string& port, const std::vector<double>& values,
                     std::string* error);

}  // namespace compctl
