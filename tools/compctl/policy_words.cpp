/*
 * Splits a host's policy words at the commas, lets the first word and the number of parts choose
 * the sync or async form, and goes the other way by listing the options that differ from a default
 * ConnectPolicy.
 */
#include "policy_words.h"

#include <sstream>
#include <vector>

#include "numbers.h"

namespace compctl {

namespace {

// "500 ms" -> 500.
bool parseMilliseconds(const std::string& part, unsigned long* out) {
    const std::string unit = " ms";
    // The `<=` also refuses a part that is the unit alone, with no digits left to read. "500 ms"
    // has 6 characters against the unit's 3, so "500" goes on to parseCount.
    if (part.size() <= unit.size() || part.compare(part.size() - unit.size(), unit.size(), unit))
        return false;
    std::string ignored;
    return parseCount(part.substr(0, part.size() - unit.size()), 1, RTC::MAX_TIMEOUT_MS, out,
                      &ignored);
}

}  // namespace

bool parsePolicyWords(const std::string& words, ConnectPolicy* out) {
    std::vector<std::string> parts;
    std::istringstream in(words);
    for (std::string part; std::getline(in, part, ',');) {
        // Takes off the blank after a comma, so "async, queue 8" gives "async" and "queue 8"; a
        // second blank would stay in the part.
        if (!part.empty() && part[0] == ' ') part.erase(0, 1);
        parts.push_back(part);
    }
    // Filled aside and copied at the end, so `*out` is untouched when a later part fails.
    ConnectPolicy policy;
    std::string ignored;
    if (parts.size() == 2 && parts[0] == "sync") {
        policy.sync = true;
        if (!parseMilliseconds(parts[1], &policy.timeoutMs)) return false;
    } else if (parts.size() == 4 && parts[0] == "async") {
        policy.sync = false;
        const std::string queue = "queue ";
        // A part shorter than the prefix already differs here, so substr is never asked to start
        // past the end.
        if (parts[1].compare(0, queue.size(), queue) ||
            !parseCount(parts[1].substr(queue.size()), 1, RTC::MAX_QUEUE_LENGTH, &policy.queue,
                        &ignored))
            return false;
        if (parts[2] != "keep newest" && parts[2] != "keep oldest") return false;
        policy.keepOldest = parts[2] == "keep oldest";
        if (!parseMilliseconds(parts[3], &policy.timeoutMs)) return false;
    } else {
        return false;
    }
    *out = policy;
    return true;
}

std::string connectOptions(const ConnectPolicy& policy) {
    const ConnectPolicy standard;
    std::string options;
    if (policy.sync) {
        options += " --sync";
    } else {
        if (policy.queue != standard.queue) options += " --queue " + std::to_string(policy.queue);
        if (policy.keepOldest) options += " --keep-oldest";
    }
    if (policy.timeoutMs != standard.timeoutMs)
        options += " --timeout-ms " + std::to_string(policy.timeoutMs);
    return options;
}

}  // namespace compctl
