// ComFkSVC_impl: servant of the ComFk service (see ComFkSVC_impl.h).
#include "ComFkSVC_impl.h"

#include <cmath>
#include <mutex>

ComFkSVC_impl::ComFkSVC_impl() = default;

ComFkSVC_impl::~ComFkSVC_impl() = default;

void ComFkSVC_impl::set_tool(const Frame& tool) {
    FRAME f;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) f.mat[r][k] = tool.mat[r][k];
        f.pos[r] = tool.pos[r];
    }
    // A non-finite tool would poison every frame published after it.
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(f.mat[r][k])) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
        }
        if (!std::isfinite(f.pos[r])) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    }
    if (lock_ != nullptr) {
        std::lock_guard<std::mutex> guard(*lock_);
        model_.set_tool(&f);
    } else {
        model_.set_tool(&f);
    }
}
