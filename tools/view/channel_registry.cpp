/*
 * Compares the ports just sighted with the channels now advertised and returns the difference.
 * Each update builds the wanted channels without ids, drops current ones that no longer match,
 * then adds the new ones, taking ids from the list of channels seen before.
 */
#include "channel_registry.h"

#include <algorithm>

namespace view {

RegistryChange ChannelRegistry::update(const std::vector<PortSighting>& now) {
    std::map<std::string, int> hostsPerName;
    for (const auto& s : now) ++hostsPerName[s.port];
    std::vector<Channel> wanted;
    for (const auto& s : now) {
        Channel c;
        c.host = s.host;
        c.port = s.port;
        // The topic is part of a channel's identity: when a second host shows "a.out", the first
        // host's channel changes from "a.out" to "H:P/a.out", so it is removed and added again
        // under another id.
        c.topic = hostsPerName[s.port] > 1 ? s.host + "/" + s.port : s.port;
        c.dataType = s.dataType;
        c.length = s.length;
        wanted.push_back(c);
    }
    RegistryChange change;
    for (auto it = m_current.begin(); it != m_current.end();) {
        const bool kept = std::any_of(wanted.begin(), wanted.end(),
                                      [&](const Channel& w) { return w.sameAs(it->second); });
        if (kept) {
            ++it;
        } else {
            change.removed.push_back(it->first);
            it = m_current.erase(it);
        }
    }
    for (auto& w : wanted) {
        const bool present = std::any_of(m_current.begin(), m_current.end(),
                                         [&](const auto& c) { return c.second.sameAs(w); });
        if (present) continue;
        // m_everSeen is never trimmed, which is what lets a returning channel find its old id.
        const auto seen = std::find_if(m_everSeen.begin(), m_everSeen.end(),
                                       [&](const Channel& c) { return c.sameAs(w); });
        if (seen != m_everSeen.end()) {
            w.id = seen->id;
        } else {
            w.id = m_nextId++;
            m_everSeen.push_back(w);
        }
        m_current.emplace(w.id, w);
        change.added.push_back(w);
    }
    return change;
}

std::vector<Channel> ChannelRegistry::current() const {
    std::vector<Channel> channels;
    for (const auto& c : m_current) channels.push_back(c.second);
    return channels;
}

const Channel* ChannelRegistry::find(std::uint32_t id) const {
    const auto it = m_current.find(id);
    return it == m_current.end() ? nullptr : &it->second;
}

}  // namespace view
