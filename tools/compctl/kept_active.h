// Which components `compctl up` keeps active, host by host: what it last saw
// active on a host that was well (so an operator's own activation or
// deactivation is followed), what a restore left active, and what a restore
// deactivated to stop the arm and has not made active again (owed: kept
// through later looks, which see it inactive, until a restore activates it).
// A restore must not depend on a look that comes after it: a host may fail
// again before that look. Plain data, used by the supervisor's one thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "address.h"

namespace compctl {

class KeptActive {
  public:
    // A look at `host`, well, found `active`: its record becomes that. What
    // is owed on it stays owed unless it is active again.
    void seen(const std::string& host, const std::vector<Address>& active);
    // A restore is about to deactivate `components` to stop the arm.
    void stopping(const std::vector<Address>& components);
    // A restore finished, leaving `active` active on the hosts `covered`:
    // their records become that, and nothing active is owed any more.
    void restored(const std::set<std::string>& covered, const std::vector<Address>& active);

    // The record of `host` and what is owed on it: what its own restore
    // activates.
    std::vector<Address> keptOn(const std::string& host) const;
    // What is owed on `host`: what another host's restore activates there,
    // beside what it finds active.
    std::vector<Address> owedOn(const std::string& host) const;

  private:
    std::map<std::string, std::vector<Address>> m_records;  // by "H:P"
    std::vector<Address> m_owed;
};

}  // namespace compctl
