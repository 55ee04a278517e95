// The text of `list`: one block per component with its ports, each
// out-port's connections and the services with their URLs.
#pragma once

#include <Remote.hh>
#include <ostream>
#include <string>

namespace compctl {

void printList(const std::string& host, const std::string& hostName,
               const RTC::ComponentStateSeq& components, std::ostream& out);

// The host's calls refused by role, one line; nothing when there were none.
void printRefusals(const RTC::RoleRefusalSeq& refusals, std::ostream& out);

}  // namespace compctl
