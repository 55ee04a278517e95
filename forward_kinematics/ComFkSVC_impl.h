// ComFkSVC_impl: servant of the ComFk service; owns the component's arm model.
//
// The servant holds the one FK object of its component: the service sets its
// tool frame and the component's joint-angle callback runs it. Both hold the
// component's lock, which the servant receives at construction, so a sample
// is always computed with one whole tool.
#pragma once

#include <rtc/ComponentMutex.h>

#include "com_fk.hh"
#include "fk.h"

class ComFkSVC_impl : public virtual POA_ComFk, public virtual PortableServer::RefCountServantBase {
  public:
    // lock: the owning component's lock; it must outlive the servant.
    explicit ComFkSVC_impl(RTC::ComponentMutex& lock);
    ~ComFkSVC_impl() override;

    // Copies tool into a FRAME element for element (no transposing) and makes
    // it the model's tool frame under the lock. Raises CORBA::BAD_PARAM,
    // without taking the lock and keeping the previous tool, if any value is
    // not finite or beyond the bounds of frame_payload.h, or the matrix is not
    // a rotation (frame_from_idl).
    void set_tool(const Frame& tool) override;

    // The model's tool frame, copied under the lock so that a concurrent
    // set_tool shows whole or not at all.
    Frame get_tool() override;

    // The arm model. Callers hold the same lock around their calls on it.
    FK& model() { return m_model; }
    const FK& model() const { return m_model; }

  private:
    FK m_model;
    RTC::ComponentMutex& m_lock;
};
