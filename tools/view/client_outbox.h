// What waits to be sent to one client, filled by the pullers' threads and
// emptied by the client's sender thread. Protocol messages (advertise,
// status, ...) queue in order and are never dropped; sample frames keep only
// the newest `keptPerSubscription` per subscription (the pullers hand over
// the samples of one pull together): a client that reads slowly gets fewer
// samples (the replaced ones counted as dropped) and never holds up a puller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace view {

struct OutgoingFrame {
    bool binary = false;
    std::string bytes;
};

class ClientOutbox {
  public:
    explicit ClientOutbox(std::size_t keptPerSubscription = 1);

    void pushMessage(std::string text);
    // Queues behind the subscription's waiting frames, dropping its oldest
    // once `keptPerSubscription` wait.
    void pushSample(std::uint32_t subscriptionId, std::string frame);
    // Drops the frame waiting for a subscription that has ended.
    void forget(std::uint32_t subscriptionId);
    // Waits for the next frame: messages first, then samples, one per
    // subscription in turn (each its oldest waiting). False once closed.
    bool pop(OutgoingFrame* out);
    // Wakes the sender for good; later pushes are ignored.
    void close();

    std::uint64_t dropped() const;

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_closed = false;
    std::deque<std::string> m_messages;
    const std::size_t m_kept;
    std::map<std::uint32_t, std::deque<std::string>> m_samples;  // by subscription, oldest first
    std::deque<std::uint32_t> m_order;  // subscriptions with frames waiting, whose turn is next
    std::uint64_t m_dropped = 0;
};

}  // namespace view
