// Whether a component holds a setting of a wiring file, decided from what
// its host gave (system_state.h): the rate from the list, a service setting
// from what the service reads back. A value is compared as the component
// keeps it: the solver's task frame is a rotation only, its position reads
// back as 0 whatever was given; every other setting reads back exactly the
// doubles that were set (the services refuse what they cannot take, they
// never clamp or re-orthonormalise), so the comparison is exact.
#pragma once

#include <vector>

#include "command.h"
#include "system_state.h"

namespace compctl {

// The verbs whose effect can be read back: the services' settings and rate.
bool isReadableSetting(Verb verb);

// `values` of a set command as the component reads them back afterwards.
std::vector<double> asReadBack(Verb verb, std::vector<double> values);

enum class SettingMatch {
    Same,     // the component holds it
    Differs,  // it holds something else (or its services do not offer it)
    Unknown,  // not read: a written sample, or the settings were not read
};

// `setting` (a readable setting's command) against `component`.
SettingMatch matchSetting(const ComponentSnapshot& component, const Command& setting);

// What `component` holds for `verb`, in words: "reads back 1 0 0 ...",
// "rate 50 Hz", "not offered".
std::string heldSetting(const ComponentSnapshot& component, Verb verb);

// Carries the effect of running `setting` into `component` (a plan's view).
void recordSetting(ComponentSnapshot& component, const Command& setting);

}  // namespace compctl
