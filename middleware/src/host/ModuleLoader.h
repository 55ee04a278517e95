// Module loading: a module is a shared library that exports one function,
// <basename>Init(Manager*), which registers its factories. A name NAME is
// looked up as DIR/NAME.so in the module folders in turn (never on the
// dynamic loader's search path); a path with a '/' is taken as it is.
// Modules are never unloaded.
#pragma once

#include <rtc/Manager.h>

#include <mutex>
#include <string>
#include <vector>

namespace RTC {
namespace detail {

class ModuleLoader {
  public:
    // Finds and opens `module`, then calls its init function with `manager`.
    // False with a one-line *error ("cannot load module 'x': why") on failure.
    bool load(const std::string& module, const std::vector<std::string>& dirs, Manager* manager,
              std::string* error);

    // The modules whose init function returned, by its stem ("halmir" for
    // DIR/halmir.so), each once, in the order first loaded.
    std::vector<std::string> loaded() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<void*> m_handles;  // kept for the life of the process
    std::vector<std::string> m_loaded;
};

}  // namespace detail
}  // namespace RTC
