// The channels the view advertises, kept from one look at the hosts to the
// next: a port seen again unchanged keeps its channel; a port that went, or
// whose type or length changed, is unadvertised (and the changed one
// advertised as a new channel). A channel that comes back exactly as it was
// gets its old id again, as the protocol allows; ids are never given to
// anything else. Not thread-safe: the server guards it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "channel.h"

namespace view {

struct PortSighting {
    std::string host;  // "H:P"
    std::string port;  // "inst.port"
    std::string dataType;
    std::optional<std::size_t> length;
};

struct RegistryChange {
    std::vector<Channel> added;
    std::vector<std::uint32_t> removed;
    bool empty() const { return added.empty() && removed.empty(); }
};

class ChannelRegistry {
  public:
    // Every port the hosts have now. A port name found on more than one host
    // is advertised as "H:P/inst.port" for each.
    RegistryChange update(const std::vector<PortSighting>& now);

    std::vector<Channel> current() const;
    const Channel* find(std::uint32_t id) const;

  private:
    std::map<std::uint32_t, Channel> m_current;
    std::vector<Channel> m_everSeen;
    std::uint32_t m_nextId = 1;
};

}  // namespace view
