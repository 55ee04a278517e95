// Keeps samples of one connection in order, and keeps out those its sender
// has already given up. For the most recently seen connections it remembers
// the last sequence number taken, and refuses a sample whose number is not
// above it (stale). For samples that say when they were sent (on the
// sender's monotonic clock) and the call's time-out, it also remembers the
// connection's fastest transit (arrival on this side's monotonic clock minus
// the send time: the two clocks' offset plus the quickest delivery seen),
// allowed to creep up CREEP_NS_PER_S per second so that it follows the
// clocks' drift, and refuses a sample whose transit exceeds it by more than
// the time-out (late): the sender's call had timed out by then, so the
// sender counted the sample as lost (a request cut off with its link, that
// the network handed over when the link came back). A sample is judged late
// whether or not a newer one of its connection came first.
//
// A fixed table (no allocation), the least recently used entry replaced when
// a new connection appears; a connection's first sample (or its first after
// its entry was replaced) sets its transit and is taken. Connection 0 ("no
// connection", a tool writing one sample) is always taken. Not thread-safe:
// the owner guards it.
#pragma once

#include <cstdint>

namespace RTC {
namespace detail {

class SequenceFilter {
  public:
    static constexpr int ENTRIES = 16;
    // How fast the fastest transit may rise: 1 ms per second (1000 ppm,
    // above any real clock's drift).
    static constexpr std::uint64_t CREEP_NS_PER_S = 1000000;

    enum class Admission { Taken, Stale, Late };

    // A sample that says only its connection and number: taken if its
    // number is above the connection's last one.
    bool admit(std::uint64_t connection, std::uint64_t seq) {
        if (connection == 0) return true;
        Entry& entry = entryFor(connection);
        return takeInOrder(entry, seq);
    }

    // A sample sent at `sentNs` on the sender's clock with a call time-out
    // of `timeoutMs` (0: none), arriving at `arrivalNs` on this side's
    // clock (never earlier than a previous arrival).
    Admission admit(std::uint64_t connection, std::uint64_t seq, std::uint64_t sentNs,
                    std::uint32_t timeoutMs, std::uint64_t arrivalNs) {
        if (connection == 0) return Admission::Taken;
        Entry& entry = entryFor(connection);
        // Unsigned difference: the offset between two unrelated clocks.
        const auto transit = static_cast<std::int64_t>(arrivalNs - sentNs);
        if (!entry.timed) {
            entry.timed = true;
            entry.fastest = transit;
            entry.fastestAt = arrivalNs;
        } else {
            creep(entry, arrivalNs);
            if (transit < entry.fastest) {
                entry.fastest = transit;
            } else if (timeoutMs != 0 && static_cast<std::uint64_t>(transit - entry.fastest) >
                                             std::uint64_t{timeoutMs} * 1000000u) {
                return Admission::Late;
            }
        }
        return takeInOrder(entry, seq) ? Admission::Taken : Admission::Stale;
    }

  private:
    struct Entry {
        std::uint64_t connection = 0, lastSeq = 0, lastUse = 0;
        bool used = false;
        bool timed = false;           // fastest is known
        std::int64_t fastest = 0;     // the least transit seen, crept
        std::uint64_t fastestAt = 0;  // arrival up to which the creep is counted
    };

    // The connection's entry; a new one (replacing the least recently used)
    // if it has none.
    Entry& entryFor(std::uint64_t connection) {
        const std::uint64_t now = ++m_clock;
        Entry* oldest = &m_entries[0];
        for (Entry& entry : m_entries) {
            if (entry.used && entry.connection == connection) {
                entry.lastUse = now;
                return entry;
            }
            if (!entry.used || (oldest->used && entry.lastUse < oldest->lastUse)) oldest = &entry;
        }
        *oldest = Entry{};
        oldest->connection = connection;
        oldest->lastUse = now;
        oldest->used = true;
        return *oldest;
    }

    static bool takeInOrder(Entry& entry, std::uint64_t seq) {
        if (seq <= entry.lastSeq) return false;
        entry.lastSeq = seq;
        return true;
    }

    // Raises the fastest transit by CREEP_NS_PER_S for each second since it
    // was last raised, in whole nanoseconds (the remainder counts later).
    static void creep(Entry& entry, std::uint64_t arrivalNs) {
        if (arrivalNs <= entry.fastestAt) return;
        constexpr std::uint64_t NS_PER_STEP = 1000000000u / CREEP_NS_PER_S;
        const std::uint64_t steps = (arrivalNs - entry.fastestAt) / NS_PER_STEP;
        entry.fastest += static_cast<std::int64_t>(steps);
        entry.fastestAt += steps * NS_PER_STEP;
    }

    std::uint64_t m_clock = 0;
    Entry m_entries[ENTRIES];
};

}  // namespace detail
}  // namespace RTC
