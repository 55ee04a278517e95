// How the control object names another host's in-port: by the URL that host
// gives itself (see ControlObject.h, peerIdentityUrl).
#include "control/ControlObject.h"

#include <rtc/Tls.h>

namespace RTC {
namespace detail {

namespace {

constexpr const char* CORBALOC = "corbaloc::";

// A connection the ORB kept to a host that has restarted since fails once
// with COMM_FAILURE and is closed; asking again goes over a new one. The ORB
// keeps a few per host.
constexpr int MAX_BROKEN_CONNECTIONS = 8;

}  // namespace

std::string peerIdentityUrl(CORBA::ORB_ptr orb, const std::string& url, unsigned long timeoutMs) {
    const std::string prefix = CORBALOC;
    const auto slash = url.find('/', prefix.size());
    if (url.compare(0, prefix.size(), prefix) != 0 || slash == std::string::npos) return url;
    const std::string key = url.substr(slash + 1);
    try {
        CORBA::Object_var object =
            orb->string_to_object(transportUrl(url.substr(0, slash) + "/manager").c_str());
        Control_var peer = Control::_unchecked_narrow(object);
        if (CORBA::is_nil(peer)) return url;
        omniORB::setClientCallTimeout(peer, static_cast<CORBA::ULong>(timeoutMs));
        for (int broken = 0;; ++broken) {
            try {
                CORBA::String_var identity = peer->url();
                const std::string own = identity.in();
                if (own.compare(0, prefix.size(), prefix) != 0) return url;
                return own + "/" + key;
            } catch (const CORBA::COMM_FAILURE&) {
                if (broken + 1 >= MAX_BROKEN_CONNECTIONS) throw;
            }
        }
    } catch (const CORBA::Exception&) {
        // No control object answers there (an older or a foreign peer, or
        // none at all): the URL as given, and the connection says why if it
        // fails.
        return url;
    }
}

}  // namespace detail
}  // namespace RTC
