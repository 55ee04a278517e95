/*
 * Turns a `ref` request into a frame and vets frames bound for a port. refFrame gets its matrix
 * from refRotation, then either moves the current pose or builds an absolute frame. On the write
 * side, checkFrameWrite unpacks the values and asks isRotation, which puts check_rotation's
 * verdict into words. Nothing is kept between calls.
 */
#include "reference.h"

#include <cmath>
#include <cstdio>

#include "frame_moves.h"
#include "frame_payload.h"

namespace compctl {

void refRotation(const RefSpec& ref, double rot[3][3]) {
    switch (ref.rotation) {
        case RefSpec::Rotation::Abc: {
            double a[3][3], b[3][3], c[3][3], ab[3][3];
            ma(ref.abc[0], a);
            mb(ref.abc[1], b);
            mc(ref.abc[2], c);
            m_mul(a, b, ab);
            m_mul(ab, c, rot);
            return;
        }
        case RefSpec::Rotation::AxisAngle:
            make_rot(ref.angle, ref.axis, rot);
            return;
        case RefSpec::Rotation::None:
            break;
    }
    // Reached for None only, the other cases having returned: the identity, so a relative move
    // without a rotation just shifts the point.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) rot[r][k] = r == k ? 1.0 : 0.0;
}

FRAME refFrame(const RefSpec& ref, const FRAME* current) {
    double rot[3][3];
    refRotation(ref, rot);
    if (current) return movedBy(*current, ref.xyz, rot);
    FRAME f;
    make_frame(rot, ref.xyz, f);
    return f;
}

bool isRotation(const double m[3][3], double tolerance, std::string* why) {
    double worst = 0.0;
    switch (check_rotation(m, tolerance, &worst)) {
        case RotationCheck::Rotation:
            return true;
        case RotationCheck::NotOrthonormal: {
            char text[160];
            std::snprintf(text, sizeof text,
                          "the rotation is not orthonormal (m m^T differs from the identity by "
                          "%g, more than %g)",
                          worst, tolerance);
            *why = text;
            return false;
        }
        // For example diag(1, 1, -1): m m^T is the identity, so only the determinant tells it from
        // a rotation.
        case RotationCheck::Reflection:
            break;
    }
    *why = "the matrix is a reflection (determinant -1), not a rotation";
    return false;
}

bool isFramePort(const std::string& port) {
    const std::string suffix = "_frm";
    // The strict size test keeps the subtraction from wrapping; "tool_frm" passes, while a bare
    // "_frm" does not.
    return port == "frame" ||
           (port.size() > suffix.size() &&
            port.compare(port.size() - suffix.size(), suffix.size(), suffix) == 0);
}

bool checkFrameWrite(const std::string& port, const std::vector<double>& values,
                     std::string* error) {
    // Other ports and other value counts pass unchecked here.
    if (!isFramePort(port) || values.size() != FRAME_PAYLOAD_VALUES) return true;
    FRAME f;
    values_to_frame(values, f);
    std::string why;
    if (isRotation(f.mat, ROTATION_TOLERANCE, &why)) return true;
    *error = "refused to write into frame port '" + port + "': " + why;
    return false;
}

}  // namespace compctl
