#include "ComCtSVC_impl.h"

#include "frame_payload.h"

ComCtSVC_impl::ComCtSVC_impl(RTC::ComponentMutex& lock) : m_lock(lock) {
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) m_transform.mat[r][k] = (r == k) ? 1.0 : 0.0;
        m_transform.pos[r] = 0.0;
    }
}

ComCtSVC_impl::~ComCtSVC_impl() = default;

void ComCtSVC_impl::set_trans(const Frame& t) {
    // Refused before touching anything: a NaN or infinity, or an entry big
    // enough to overflow a product, would spread into every frame published
    // from then on.
    const FRAME f = frame_from_idl(t);
    RTC::ComponentLock hold(m_lock);
    m_transform = f;
}

Frame ComCtSVC_impl::get_trans() {
    FRAME f;
    {
        RTC::ComponentLock hold(m_lock);
        f = m_transform;
    }
    return frame_to_idl(f);
}
