// What each role may call (rtc/Roles.h).
#include <rtc/Roles.h>

#include <cstring>

namespace RTC {

namespace {

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool oneOf(const char* operation, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (std::strcmp(operation, name) == 0) return true;
    return false;
}

}  // namespace

Role roleFromName(const std::string& name) {
    if (name == "observer") return Role::Observer;
    if (name == "operator") return Role::Operator;
    if (name == "host") return Role::Host;
    return Role::Unknown;
}

const char* roleName(Role role) {
    switch (role) {
        case Role::Observer:
            return "observer";
        case Role::Operator:
            return "operator";
        case Role::Host:
            return "host";
        case Role::Unknown:
            break;
    }
    return "unknown";
}

std::string neededWords(Needed needed) {
    switch (needed) {
        case Needed::Operator:
            return "the operator role";
        case Needed::Writer:
            return "the host or operator role";
        case Needed::Reader:
            return "the observer or operator role";
        case Needed::AnyRole:
            break;
    }
    return "a role of the system (observer, operator or host)";
}

// Service operations that only read are named get_*; every other one changes
// something. The control object's reads are listed by name; `service` only
// hands out a service's reference (its get_* are what an observer reads
// through it, its set_* are checked on the service itself).
Needed neededFor(const char* operation) {
    if (oneOf(operation, {"interface_id", "_is_a", "_non_existent", "_interface", "_repository_id",
                          "_get_data_type"}))
        return Needed::AnyRole;
    if (oneOf(operation, {"put_doubles", "put_long", "deliver_doubles", "deliver_long"}))
        return Needed::Writer;
    if (oneOf(operation,
              {"list", "factories", "modules", "_get_url", "_get_host_name", "_get_start_id",
               "subscribe", "pull", "unsubscribe", "refusals", "service"}) ||
        startsWith(operation, "get_"))
        return Needed::Reader;
    return Needed::Operator;
}

bool allows(Role caller, Needed needed, const char* operation) {
    switch (caller) {
        case Role::Operator:
            return true;
        case Role::Observer:
            return needed == Needed::Reader || needed == Needed::AnyRole;
        case Role::Host:
            // A host connecting to a peer asks its control object's url.
            return needed == Needed::Writer || needed == Needed::AnyRole ||
                   std::strcmp(operation, "_get_url") == 0;
        case Role::Unknown:
            break;
    }
    return false;
}

CORBA::ULong permissionMinor(Needed needed, Role caller) {
    return MINOR_PERMISSION_BASE + 16 * static_cast<CORBA::ULong>(needed) +
           static_cast<CORBA::ULong>(caller);
}

bool decodePermissionMinor(CORBA::ULong minor, Needed* needed, Role* caller) {
    if (minor < MINOR_PERMISSION_BASE || minor >= MINOR_PERMISSION_BASE + 64) return false;
    const CORBA::ULong offset = minor - MINOR_PERMISSION_BASE;
    if (offset % 16 >= static_cast<CORBA::ULong>(ROLE_COUNT)) return false;
    *needed = static_cast<Needed>(offset / 16);
    *caller = static_cast<Role>(offset % 16);
    return true;
}

}  // namespace RTC
