// Re-applying a wiring file changes only what differs: this decides, from the
// file's steps and the hosts' state alone, which steps run and which are
// skipped because their effect is already there.
#pragma once

#include <string>
#include <vector>

#include "system_state.h"
#include "wiring.h"

namespace compctl {

struct PlannedStep {
    enum class Kind {
        Run,       // do `command`
        Skip,      // already done; `note` says why
        Conflict,  // cannot be done as written; `note` says why
    };
    int line;
    Kind kind;
    Command command;  // activate: only the components not yet active
    std::string note;
};

// `steps` with every host resolved; `state` as the hosts are now (a host
// missing from it counts as empty). Each step's effect is carried forward, so
// a later step sees what an earlier one will have done. Skipped: load of a
// present factory, create of an existing instance (of the same type; another
// type is a conflict), connect of an existing connection, disconnect of a
// missing one, activate of an active component, a rate or a service setting
// that the component holds already (setting_match.h; a service setting only
// when `state` has the component's settings read). Everything else runs.
std::vector<PlannedStep> planApply(const std::vector<WiringStep>& steps, SystemSnapshot state);

}  // namespace compctl
