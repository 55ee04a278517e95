// Servant of ComCt: holds the transform of the coordinate-transformation
// component.
#pragma once

#include <rtc/ComponentMutex.h>

#include "com_ct.hh"
#include "lurix.h"

// m_transform is the pose of a coordinate system S in a system W; the owning
// component composes every incoming frame (given in S) on the left with it,
// f_mul(m_transform, A, B), to express the frame in W. It starts as the
// identity, so an unset transform passes frames through unchanged.
//
// Thread safety: set_trans writes m_transform on an ORB thread while the owner
// reads it on the thread that delivers samples. The owner hands its lock to the
// constructor; set_trans takes it around the copy, and the owner holds it
// while it reads m_transform, so each frame sees one whole transform.
class ComCtSVC_impl : public virtual POA_ComCt, public virtual PortableServer::RefCountServantBase {
  public:
    // lock: the owning component's lock; it must outlive the servant. The
    // owner must not hold it while calling set_trans.
    explicit ComCtSVC_impl(RTC::ComponentMutex& lock);
    ~ComCtSVC_impl() override;

    // Copies t into m_transform element for element (not transposed). Raises
    // CORBA::BAD_PARAM, keeping the previous transform, if any of the twelve
    // values is not finite or beyond the bounds of frame_payload.h, or the
    // matrix is not a rotation (frame_from_idl), without taking the lock.
    void set_trans(const Frame& t) override;

    // m_transform, copied under the lock so that a concurrent set_trans shows
    // whole or not at all.
    Frame get_trans() override;

    FRAME m_transform;

  private:
    RTC::ComponentMutex& m_lock;
};
