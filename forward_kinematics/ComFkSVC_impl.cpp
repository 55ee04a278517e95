// ComFkSVC_impl: servant of the ComFk service (see ComFkSVC_impl.h).
#include "ComFkSVC_impl.h"

#include "frame_payload.h"

ComFkSVC_impl::ComFkSVC_impl(RTC::ComponentMutex& lock) : m_lock(lock) {}

ComFkSVC_impl::~ComFkSVC_impl() = default;

void ComFkSVC_impl::set_tool(const Frame& tool) {
    // A non-finite or huge tool would poison every frame published after it.
    const FRAME f = frame_from_idl(tool);
    RTC::ComponentLock hold(m_lock);
    m_model.set_tool(&f);
}

Frame ComFkSVC_impl::get_tool() {
    FRAME f;
    {
        RTC::ComponentLock hold(m_lock);
        f = m_model.tool_frame();
    }
    return frame_to_idl(f);
}
