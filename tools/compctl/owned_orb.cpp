#include "owned_orb.h"

namespace compctl {

OwnedOrb::OwnedOrb(unsigned long connectTimeoutMs) {
    int argc = 1;
    char name[] = "compctl";
    char* argv[] = {name, nullptr};
    // Trace level 0 as in the hosts: compctl says what failed in its own
    // words, and the ORB's TLS transport, present but unused without keys,
    // would warn about it at every start.
    const char* options[][2] = {{"traceLevel", "0"}, {nullptr, nullptr}};
    m_orb = CORBA::ORB_init(argc, argv, "omniORB4", options);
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
