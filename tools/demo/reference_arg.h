// The demo's --ref option: a reference relative to the home tool frame,
// written NAME:DX,DY,DZ[,RX,RY,RZ] (offset in mm, rotation vector in rad).
#pragma once

#include <string>

struct RelativeReference {
    std::string name;
    double offset[3];    // mm
    double rotation[3];  // rad, a rotation vector
};

// Beyond these the value is a typing error, not a place the arm could go
// (its reach is about a metre); they also keep the squared norms finite.
constexpr double MAX_OFFSET_MM = 1e4;
constexpr double MAX_ROTATION_RAD = 1e3;

// Parses `text` into *out. False with a one-line *error when the text is
// malformed or a value is not finite or beyond the limits above.
bool parseReference(const std::string& text, RelativeReference* out, std::string* error);
