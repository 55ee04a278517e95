// What the page may do to the system, each through compctl's own functions:
// activate or deactivate a component, write a reference relative to the
// tool's pose now (`compctl ref --relative`), and stop the arm on every host
// of the view (`compctl stop`). Only the view's hosts can be acted on.
#pragma once

#include <omniORB4/CORBA.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace view {

struct ActionResult {
    int httpStatus = 200;  // 400 for a request that names no valid action
    // {"ok": bool, "output": what was done, "error": why not}; a reference
    // written also gives {"reference": {"host", "port", "frame": [12 values]}}.
    nlohmann::json body;
};

// `request`: {"action": "stop"} | {"action": "activate" | "deactivate",
// "host": "H:P", "component": NAME} | {"action": "ref", "host": "H:P",
// "port": "INST.PORT", "xyz": [mm x3], "abc": [rad x3] (optional)}.
// Runs on the calling thread with a session of its own.
ActionResult runAction(CORBA::ORB_ptr orb, unsigned long timeoutMs,
                       const std::vector<std::string>& hosts, const std::string& request);

}  // namespace view
