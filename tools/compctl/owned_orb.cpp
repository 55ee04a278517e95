#include "owned_orb.h"

namespace compctl {

OwnedOrb::OwnedOrb(unsigned long connectTimeoutMs) {
    int argc = 1;
    char name[] = "compctl";
    char* argv[] = {name, nullptr};
    m_orb = CORBA::ORB_init(argc, argv);
    if (connectTimeoutMs)
        omniORB::setClientConnectTimeout(static_cast<CORBA::ULong>(connectTimeoutMs));
}

OwnedOrb::~OwnedOrb() {
    try {
        m_orb->destroy();
    } catch (const CORBA::Exception&) {
        // Nothing left to do on the way out.
    }
}

}  // namespace compctl
