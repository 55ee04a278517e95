// A geometry FRAME as the IDL record Frame that the services take.
#pragma once

#include <frame.hh>

#include "lurix.h"

inline Frame toIdl(const FRAME& f) {
    Frame out;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) out.mat[r][k] = f.mat[r][k];
        out.pos[r] = f.pos[r];
    }
    return out;
}
