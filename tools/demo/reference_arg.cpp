/*
 * Turns one text into a named offset and rotation in two passes: the first reads up to six numbers
 * after the colon, the second checks each against its limit. The output is filled only after both
 * passes succeed, so a refused text leaves it untouched.
 */
#include "reference_arg.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

bool parseReference(const std::string& text, RelativeReference* out, std::string* error) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0) {
        *error = "'" + text + "' is not NAME:DX,DY,DZ[,RX,RY,RZ]";
        return false;
    }
    double v[6] = {0, 0, 0, 0, 0, 0};
    int n = 0;
    const char* p = text.c_str() + colon + 1;
    while (*p && n < 6) {
        char* end = nullptr;
        v[n++] = std::strtod(p, &end);
        if (end == p) break;
        p = end;
        // A comma is skipped only when something follows it, so "a:1,2,3," stops with the last
        // comma unread and is refused below.
        if (*p == ',' && p[1])
            ++p;
        else if (*p)
            break;
    }
    // Unread text also catches a seventh number: the loop ends at n == 6 with p still on it.
    if (*p || (n != 3 && n != 6)) {
        *error = "'" + text + "' is not NAME:DX,DY,DZ[,RX,RY,RZ]";
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        const double limit = i < 3 ? MAX_OFFSET_MM : MAX_ROTATION_RAD;
        // strtod accepts "nan" and "inf", and a NaN would pass the limit comparison, hence the
        // separate test.
        if (!std::isfinite(v[i]) || std::fabs(v[i]) > limit) {
            char why[160];
            const char* which = i < 3 ? "offset" : "rotation";
            if (std::isfinite(v[i]))
                std::snprintf(why, sizeof why, "%s component %d is %g, beyond +-%g %s", which,
                              i % 3 + 1, v[i], limit, i < 3 ? "mm" : "rad");
            else
                std::snprintf(why, sizeof why, "%s component %d is %g, not finite", which,
                              i % 3 + 1, v[i]);
            *error = "'" + text + "': " + why;
            return false;
        }
    }
    out->name = text.substr(0, colon);
    for (int i = 0; i < 3; ++i) {
        out->offset[i] = v[i];
        out->rotation[i] = v[3 + i];
    }
    return true;
}
