// Keeps samples of one connection in order: remembers, for the most recently
// seen connections, the last sequence number taken, and refuses a sample
// whose number is not above it. A fixed table (no allocation), the least
// recently used entry replaced when a new connection appears. Connection 0
// ("no connection", a tool writing one sample) is always taken. Not
// thread-safe: the owner guards it.
#pragma once

#include <cstdint>

namespace RTC {
namespace detail {

class SequenceFilter {
  public:
    static constexpr int ENTRIES = 16;

    // True if the sample (connection, seq) is to be taken.
    bool admit(std::uint64_t connection, std::uint64_t seq) {
        if (connection == 0) return true;
        const std::uint64_t now = ++m_clock;
        Entry* oldest = &m_entries[0];
        for (Entry& entry : m_entries) {
            if (entry.used && entry.connection == connection) {
                entry.lastUse = now;
                if (seq <= entry.lastSeq) return false;
                entry.lastSeq = seq;
                return true;
            }
            if (!entry.used || (oldest->used && entry.lastUse < oldest->lastUse)) oldest = &entry;
        }
        *oldest = Entry{connection, seq, now, true};
        return true;
    }

  private:
    struct Entry {
        std::uint64_t connection = 0, lastSeq = 0, lastUse = 0;
        bool used = false;
    };
    std::uint64_t m_clock = 0;
    Entry m_entries[ENTRIES];
};

}  // namespace detail
}  // namespace RTC
