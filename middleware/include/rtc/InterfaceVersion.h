// Version check between peers. Every interface a host offers to other
// processes (Remote.idl) carries its version in its repository id; a peer asks
// the other side for its id on first contact and on every reconnection, and
// refuses to go on with one that differs.
#pragma once

#include <rtc/DataTypes.h>

#include <Remote.hh>
#include <string>

namespace RTC {

// Asks `peer` for its interface id (one call; CORBA system exceptions reach
// the caller). True if it is `expectedId` (e.g. RTC::DataInPort::_PD_repoId);
// else false with *error naming both ids.
bool checkInterfaceVersion(CORBA::Object_ptr peer, const char* expectedId, std::string* error);

}  // namespace RTC
