// The version check of rtc/InterfaceVersion.h.
#include <rtc/InterfaceVersion.h>
#include <rtc/Printable.h>

namespace RTC {

bool checkInterfaceVersion(CORBA::Object_ptr peer, const char* expectedId, std::string* error) {
    // Versioned never changes, so asking works whatever version the peer has;
    // the unchecked narrow saves the round trip of a type check.
    Versioned_var versioned = Versioned::_unchecked_narrow(peer);
    CORBA::String_var id = versioned->interface_id();
    if (std::string(id.in()) == expectedId) return true;
    if (error) *error = "the peer speaks " + quotedInput(id.in()) + ", this side " + expectedId;
    return false;
}

}  // namespace RTC
