/*
 * Holds two kinds of traffic behind one mutex: a plain queue of messages, and a queue of sample
 * frames per subscription with a turn list over them. The push methods wake the sender blocked in
 * pop, and close empties everything and ends it. The shared invariant is that a subscription is in
 * m_order exactly once while it has frames waiting, and has no entry in m_samples otherwise.
 */
#include "client_outbox.h"

#include <algorithm>

namespace view {

// At least one frame is kept: with 0, a push would drop its own frame and leave a turn in m_order
// with nothing to send.
ClientOutbox::ClientOutbox(std::size_t keptPerSubscription)
    : m_kept(std::max<std::size_t>(1, keptPerSubscription)) {}

void ClientOutbox::pushMessage(std::string text) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed) return;
        m_messages.push_back(std::move(text));
    }
    m_ready.notify_one();
}

void ClientOutbox::pushSample(std::uint32_t subscriptionId, std::string frame) {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed) return;
        std::deque<std::string>& waiting = m_samples[subscriptionId];
        if (waiting.empty()) m_order.push_back(subscriptionId);
        waiting.push_back(std::move(frame));
        if (waiting.size() > m_kept) {
            waiting.pop_front();
            ++m_dropped;
            return;  // the sender has frames of this subscription to take already
        }
    }
    m_ready.notify_one();
}

void ClientOutbox::forget(std::uint32_t subscriptionId) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // An entry in m_samples implies a turn in m_order, so the find succeeds whenever the erase
    // removed something.
    if (m_samples.erase(subscriptionId))
        m_order.erase(std::find(m_order.begin(), m_order.end(), subscriptionId));
}

bool ClientOutbox::pop(OutgoingFrame* out) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ready.wait(lock, [&] { return m_closed || !m_messages.empty() || !m_order.empty(); });
    if (m_closed) return false;
    if (!m_messages.empty()) {
        out->binary = false;
        out->bytes = std::move(m_messages.front());
        m_messages.pop_front();
        return true;
    }
    const std::uint32_t id = m_order.front();
    m_order.pop_front();
    auto waiting = m_samples.find(id);
    out->binary = true;
    out->bytes = std::move(waiting->second.front());
    waiting->second.pop_front();
    // Going to the back shares the connection: with two frames for subscription 3 and one for 7,
    // the order sent is 3, 7, 3.
    if (waiting->second.empty())
        m_samples.erase(waiting);
    else
        m_order.push_back(id);
    return true;
}

void ClientOutbox::close() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_messages.clear();
        m_samples.clear();
        m_order.clear();
    }
    m_ready.notify_all();
}

std::uint64_t ClientOutbox::dropped() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

}  // namespace view
