// What waits to be sent to one client, filled by the pullers' threads and
// emptied by the client's sender thread. Protocol messages (advertise,
// status, ...) queue in order and are never dropped; sample frames keep only
// the newest per subscription: a client that reads slowly gets fewer samples
// (the replaced ones counted as dropped) and never holds up a puller.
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
    void pushMessage(std::string text);
    // Replaces a frame of the same subscription that is still waiting.
    void pushSample(std::uint32_t subscriptionId, std::string frame);
    // Drops the frame waiting for a subscription that has ended.
    void forget(std::uint32_t subscriptionId);
    // Waits for the next frame: messages first, then the samples in the
    // order their subscriptions first had one waiting. False once closed.
    bool pop(OutgoingFrame* out);
    // Wakes the sender for good; later pushes are ignored.
    void close();

    std::uint64_t dropped() const;

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_closed = false;
    std::deque<std::string> m_messages;
    std::map<std::uint32_t, std::string> m_samples;  // by subscription
    std::deque<std::uint32_t> m_order;               // subscriptions with a frame waiting
    std::uint64_t m_dropped = 0;
};

}  // namespace view
