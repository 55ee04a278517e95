// ComFkSVC_impl: servant of the ComFk service; owns the component's arm model.
//
// The servant holds the one FK object of its component: the service sets its
// tool frame and the component's joint-angle callback runs it. The component
// serialises the two through one lock of its own, which it hands to the servant
// with set_lock; set_tool then holds that lock around its call on the model.
#ifndef FORWARD_KINEMATICS_COMFKSVC_IMPL_H
#define FORWARD_KINEMATICS_COMFKSVC_IMPL_H

#include <mutex>

#include "com_fk.hh"
#include "fk.h"

class ComFkSVC_impl : public virtual POA_ComFk, public virtual PortableServer::RefCountServantBase {
  public:
    ComFkSVC_impl();
    ~ComFkSVC_impl() override;

    // Copies tool into a FRAME element for element (no transposing) and makes
    // it the model's tool frame, under the lock if one is set. Raises
    // CORBA::BAD_PARAM and keeps the previous tool if any value is not finite;
    // a matrix that is not a rotation is used unchanged.
    void set_tool(const Frame& tool) override;

    // The lock held around the model call in set_tool; null (the default)
    // means none. The lock must outlive the servant or be reset first.
    void set_lock(std::mutex* lock) { lock_ = lock; }

    // The arm model. Callers hold the same lock around their calls on it.
    FK& model() { return model_; }
    const FK& model() const { return model_; }

  private:
    FK model_;
    std::mutex* lock_ = nullptr;
};

#endif  // FORWARD_KINEMATICS_COMFKSVC_IMPL_H
