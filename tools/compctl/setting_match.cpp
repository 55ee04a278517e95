/*
 * Compares a wanted setting with a component's snapshot and can write the setting into that
 * snapshot. The rate lives in its own field, the service settings in a map keyed by verb. Both
 * matchSetting and recordSetting pass values through asReadBack, so a setting just recorded
 * compares as Same.
 */
#include "setting_match.h"

#include "numbers.h"

namespace compctl {

bool isReadableSetting(Verb verb) {
    switch (verb) {
        case Verb::SetTool:
        case Verb::SetTrans:
        case Verb::SetParam:
        case Verb::SolverParam:
        case Verb::SolverRest:
        case Verb::SolverTaskFrame:
        case Verb::Rate:
            return true;
        default:
            return false;
    }
}

std::vector<double> asReadBack(Verb verb, std::vector<double> values) {
    // The solver takes the task frame's rotation; its position is not kept.
    if (verb == Verb::SolverTaskFrame && values.size() == 12)
        for (std::size_t i = 9; i < 12; ++i) values[i] = 0.0;
    return values;
}

SettingMatch matchSetting(const ComponentSnapshot& component, const Command& setting) {
    if (setting.verb == Verb::Rate) {
        // A rate of 0 or below counts as not known, not as a mismatch.
        if (component.rateHz <= 0) return SettingMatch::Unknown;
        return component.rateHz == setting.values[0] ? SettingMatch::Same : SettingMatch::Differs;
    }
    if (!isReadableSetting(setting.verb) || !component.settingsRead) return SettingMatch::Unknown;
    const auto held = component.settings.find(setting.verb);
    // The settings were read, so a missing verb is a real difference.
    if (held == component.settings.end()) return SettingMatch::Differs;
    return held->second == asReadBack(setting.verb, setting.values) ? SettingMatch::Same
                                                                    : SettingMatch::Differs;
}

std::string heldSetting(const ComponentSnapshot& component, Verb verb) {
    if (verb == Verb::Rate) return "rate " + exactNumber(component.rateHz) + " Hz";
    const auto held = component.settings.find(verb);
    if (held == component.settings.end()) return "not offered by its services";
    std::string words = "reads back";
    for (const double v : held->second) words += " " + exactNumber(v);
    return words;
}

void recordSetting(ComponentSnapshot& component, const Command& setting) {
    if (setting.verb == Verb::Rate) {
        component.rateHz = setting.values[0];
    } else if (isReadableSetting(setting.verb) && component.settingsRead) {
        // Without settingsRead nothing is stored, and matchSetting goes on answering Unknown.
        component.settings[setting.verb] = asReadBack(setting.verb, setting.values);
    }
}

}  // namespace compctl
