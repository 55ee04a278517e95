#include "ComCtSVC_impl.h"

#include <cmath>

ComCtSVC_impl::ComCtSVC_impl(std::mutex* lock) : lock_(lock) {
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) trans.mat[r][k] = (r == k) ? 1.0 : 0.0;
        trans.pos[r] = 0.0;
    }
}

ComCtSVC_impl::~ComCtSVC_impl() = default;

void ComCtSVC_impl::set_trans(const Frame& t) {
    // Refuse before touching anything: a NaN or infinity would spread into
    // every frame published from then on.
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(t.mat[r][k])) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
        }
        if (!std::isfinite(t.pos[r])) throw CORBA::BAD_PARAM(0, CORBA::COMPLETED_NO);
    }
    std::unique_lock<std::mutex> guard;
    if (lock_ != nullptr) guard = std::unique_lock<std::mutex>(*lock_);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) trans.mat[r][k] = t.mat[r][k];
        trans.pos[r] = t.pos[r];
    }
}
