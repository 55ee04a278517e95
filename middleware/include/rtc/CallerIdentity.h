// Who made the call a servant is serving: on a TLS connection, the name and
// role of the peer's verified certificate (CN and OU of its subject, as
// `compctl keys issue` writes them).
#pragma once

#include <string>

namespace RTC {

struct CallerIdentity {
    // The call came over a connection from another process (false: from this
    // process, or not inside a servant call at all).
    bool remote = false;
    // The peer's address as the ORB gives it (e.g. "giop:tcp:127.0.0.1:40112"
    // or "giop:ssl:..."), set with `remote`.
    std::string address;
    // The connection is TLS and the peer's certificate was verified against
    // the system's authority; name and role are set only then.
    bool verified = false;
    std::string name;
    std::string role;
};

// The identity of the caller of the servant call running on this thread.
CallerIdentity callerIdentity();

}  // namespace RTC
