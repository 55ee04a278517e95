// What the pull threads of `record` hand to the thread that writes the
// recording: samples and events in the order each thread took them. Pushing
// never waits for the writer (a batch is appended under a short lock), so a
// slow file never delays a pull; the writer takes everything at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "recorded.h"

namespace compctl {

struct PulledItem {
    std::size_t port = 0;  // the port's number in the recording's plan
    bool isEvent = false;
    recording::Sample sample;  // its stream number is set by the writer
    recording::Event event;
};

class PulledQueue {
  public:
    void push(std::vector<PulledItem>&& batch) {
        if (batch.empty()) return;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_items.empty()) {
                m_items = std::move(batch);
            } else {
                for (auto& item : batch) m_items.push_back(std::move(item));
            }
        }
        m_ready.notify_one();
    }

    // Everything queued, waiting until `deadline` for something; `out` is
    // replaced.
    void take(std::vector<PulledItem>& out, std::chrono::steady_clock::time_point deadline) {
        out.clear();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait_until(lock, deadline, [&] { return !m_items.empty(); });
        std::swap(out, m_items);
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::vector<PulledItem> m_items;
};

}  // namespace compctl
