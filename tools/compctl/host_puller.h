// One host's part of `record`: runs on a thread of its own with a session of
// its own, subscribes the host's recorded ports and pulls them until told to
// stop, handing samples and events to the writer's queue (record.h says what
// happens when the host falls silent or restarts).
#pragma once

#include <atomic>
#include <cstdint>

#include "pulled_queue.h"
#include "record.h"

namespace compctl {

class HostPuller {
  public:
    // `firstPort`: the plan's number of the host's first port (the others
    // follow in order).
    HostPuller(CORBA::ORB_ptr orb, unsigned long timeoutMs, const RecordPlan::Host& host,
               std::size_t firstPort, const RecordSettings& settings, PulledQueue& queue,
               const std::atomic<bool>& stopping);

    // Pulls until `stopping`, then ends its subscriptions (quietly: the host
    // drops unpulled ones by itself).
    void run();

    // Times the host stopped answering.
    std::uint64_t gaps() const { return m_gaps.load(); }

  private:
    struct Subscription {
        CORBA::ULong id = 0;
        bool active = false;
        CORBA::ULongLong lastSeq = 0;  // of the last sample pulled; 0: none yet
        std::chrono::steady_clock::time_point nextTry{};
    };

    bool pullRound(Session& session, std::vector<PulledItem>& batch);
    bool askStartId(Session& session, std::string* id);
    void droppedEvent(std::size_t i, std::int64_t timeNs, std::uint64_t count,
                      const std::string& why, std::vector<PulledItem>& batch);
    void hostEvent(const char* kind, const std::string& text, std::vector<PulledItem>& batch);
    void sleepUntil(std::chrono::steady_clock::time_point when) const;

    CORBA::ORB_ptr m_orb;
    unsigned long m_timeoutMs;
    const RecordPlan::Host& m_host;
    std::size_t m_firstPort;
    const RecordSettings& m_settings;
    PulledQueue& m_queue;
    const std::atomic<bool>& m_stopping;
    std::string m_startId;
    std::vector<Subscription> m_subscriptions;
    std::size_t m_round = 0;
    std::string m_silentWhy;
    std::atomic<std::uint64_t> m_gaps{0};
};

}  // namespace compctl
