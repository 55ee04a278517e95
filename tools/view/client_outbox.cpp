#include "client_outbox.h"

#include <algorithm>

namespace view {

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
        auto waiting = m_samples.find(subscriptionId);
        if (waiting != m_samples.end()) {
            waiting->second = std::move(frame);
            ++m_dropped;
            return;
        }
        m_samples.emplace(subscriptionId, std::move(frame));
        m_order.push_back(subscriptionId);
    }
    m_ready.notify_one();
}

void ClientOutbox::forget(std::uint32_t subscriptionId) {
    const std::lock_guard<std::mutex> lock(m_mutex);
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
    out->bytes = std::move(waiting->second);
    m_samples.erase(waiting);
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
