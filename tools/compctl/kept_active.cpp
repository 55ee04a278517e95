/*
 * Keeps a record of active components per host and one list of owed components across all hosts,
 * and joins the two on request. A restore calls stopping before it deactivates anything and
 * restored when it has finished. If seen replaces a host's record in between, the stopped
 * components vanish from the record but remain in m_owed, so keptOn still returns them.
 */
#include "kept_active.h"

#include <algorithm>

namespace compctl {

namespace {

bool contains(const std::vector<Address>& list, const Address& a) {
    return std::find(list.begin(), list.end(), a) != list.end();
}

void addOnce(std::vector<Address>& list, const Address& a) {
    if (!contains(list, a)) list.push_back(a);
}

void removeAll(std::vector<Address>& list, const std::vector<Address>& gone) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Address& a) { return contains(gone, a); }),
               list.end());
}

}  // namespace

void KeptActive::seen(const std::string& host, const std::vector<Address>& active) {
    m_records[host] = active;
    removeAll(m_owed, active);
}

void KeptActive::stopping(const std::vector<Address>& components) {
    for (const auto& a : components) addOnce(m_owed, a);
}

void KeptActive::restored(const std::set<std::string>& covered,
                          const std::vector<Address>& active) {
    // Cleared first, so a covered host on which nothing is active ends with an empty record
    // instead of its old one.
    for (const auto& host : covered) m_records[host].clear();
    for (const auto& a : active)
        if (covered.count(a.host)) addOnce(m_records[a.host], a);
    removeAll(m_owed, active);
}

std::vector<Address> KeptActive::keptOn(const std::string& host) const {
    std::vector<Address> kept;
    const auto record = m_records.find(host);
    if (record != m_records.end()) kept = record->second;
    for (const auto& a : owedOn(host)) addOnce(kept, a);
    return kept;
}

std::vector<Address> KeptActive::owedOn(const std::string& host) const {
    std::vector<Address> owed;
    for (const auto& a : m_owed)
        if (a.host == host) owed.push_back(a);
    return owed;
}

}  // namespace compctl
