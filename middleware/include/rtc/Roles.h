// Roles of a system with keys: the OU of a holder's certificate says what its
// calls into a host may do. A host that runs with keys checks every call from
// another process before it reaches a servant (the ORB's request path, see
// transport/CallerIdentity.cpp); without keys nothing is checked.
//
//   observer  reads: list, factories, modules, url, host_name, start_id,
//             service (a reference), subscribe/pull/unsubscribe, refusals,
//             the services' get_* operations
//   operator  everything
//   host      writes into in-ports (put_*/deliver_*: data connections between
//             hosts) and the control object's url (asked when connecting)
//
// Every role may ask an object what it is (interface_id, the ORB's _is_a and
// _non_existent) and an in-port its sample type. A refusal is
// CORBA::NO_PERMISSION whose minor code says the role needed and the
// caller's role (permissionMinor); it changes nothing and the host counts it
// by the caller's role.
#pragma once

#include <omniORB4/CORBA.h>

#include <string>

namespace RTC {

enum class Role { Unknown = 0, Observer = 1, Operator = 2, Host = 3 };
constexpr int ROLE_COUNT = 4;

// What an operation needs.
enum class Needed {
    Operator = 0,  // a change: only an operator
    Writer = 1,    // a sample into an in-port: a host or an operator
    Reader = 2,    // a read: an observer or an operator (and a host for url)
    AnyRole = 3,   // what an object is: any role of the system
};

// The role an OU names ("observer", "operator", "host"); Unknown otherwise.
Role roleFromName(const std::string& name);
const char* roleName(Role role);  // "observer", ..., "unknown"
// "the operator role", "the host or operator role", ...
std::string neededWords(Needed needed);

// What `operation` (the name the ORB dispatches, e.g. "list", "_get_url",
// "set_tool", "put_doubles") needs from its caller.
Needed neededFor(const char* operation);
bool allows(Role caller, Needed needed, const char* operation);

// NO_PERMISSION minor codes: 0x52544380 + 16 * needed + caller role.
constexpr CORBA::ULong MINOR_PERMISSION_BASE = 0x52544380;
CORBA::ULong permissionMinor(Needed needed, Role caller);
// False when `minor` is not one of ours.
bool decodePermissionMinor(CORBA::ULong minor, Needed* needed, Role* caller);

}  // namespace RTC
