// A system's keys for the TLS tests: hosts h1 and h2, operator op, observer
// eye, an expired operator old; and another system's authority with its
// operator stranger.
#pragma once

#include <keys.h>

#include <string>

#include "temp_folder.h"

namespace keys_test {

class SystemKeys {
  public:
    SystemKeys() {
        keys::initAuthority(dir());
        keys::issue(dir(), "h1", keys::Role::Host);
        keys::issue(dir(), "h2", keys::Role::Host);
        keys::issue(dir(), "op", keys::Role::Operator);
        keys::issue(dir(), "eye", keys::Role::Observer);
        keys::issue(dir(), "old", keys::Role::Operator, {-10, 5});
        keys::initAuthority(otherDir());
        keys::issue(otherDir(), "stranger", keys::Role::Operator);
    }
    std::string dir() const { return m_folder / "system"; }
    std::string otherDir() const { return m_folder / "other"; }

  private:
    TempFolder m_folder;
};

}  // namespace keys_test
