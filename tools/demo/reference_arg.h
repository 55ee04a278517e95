// The demo's --ref option: a reference relative to the home tool frame,
// written NAME:DX,DY,DZ[,RX,RY,RZ] (offset in mm, rotation vector in rad).
#pragma once

#include <string>

#include "frame_moves.h"

struct RelativeReference {
    std::string name;
    double offset[3];    // mm
    double rotation[3];  // rad, a rotation vector
};

// Parses `text` into *out. False with a one-line *error when the text is
// malformed or a value is not finite or beyond the limits of frame_moves.h.
bool parseReference(const std::string& text, RelativeReference* out, std::string* error);
