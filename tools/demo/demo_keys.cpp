#include "demo_keys.h"

#include <filesystem>

#include "keys.h"

bool makeDemoKeys(const std::string& dir, const compctl::Wiring& wiring, std::string* error) {
    try {
        // A previous run's keys go (an authority is never replaced, and this
        // run's keys are its own); a folder the demo did not make is kept.
        if (std::filesystem::exists(dir)) {
            if (!std::filesystem::exists(keys::certificatePath(dir, DEMO_OPERATOR))) {
                *error = dir + " exists and holds no keys of an earlier demo: not replacing it";
                return false;
            }
            std::filesystem::remove_all(dir);
        }
        const auto parent = std::filesystem::path(dir).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent);
        keys::initAuthority(dir);
        for (const auto& host : wiring.declaredHosts) keys::issue(dir, host.name, keys::Role::Host);
        keys::issue(dir, DEMO_OPERATOR, keys::Role::Operator);
        return true;
    } catch (const std::exception& e) {
        *error = "cannot make the demo's keys in " + dir + ": " + e.what();
        return false;
    }
}
