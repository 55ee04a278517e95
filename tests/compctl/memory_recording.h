// A recording kept in memory, for the tests of `record` and `play`: a Sink
// that also checks it is written by one thread only and not after close,
// and a Source over what a sink received (or what a test wrote by hand).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "recorded.h"

namespace probe {

struct MemoryRecording {
    std::vector<recording::Stream> streams;
    std::vector<recording::Sample> samples;
    std::vector<recording::Event> events;
    std::vector<std::size_t> samplesBeforeEvent;  // per event: samples written before it
    bool closed = false;
};

class MemorySink : public recording::Sink {
  public:
    std::uint16_t addStream(const recording::Stream& stream) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        check();
        m_data.streams.push_back(stream);
        return static_cast<std::uint16_t>(m_data.streams.size() - 1);
    }
    void write(const recording::Sample& sample) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        check();
        EXPECT_LT(sample.stream, m_data.streams.size());
        m_data.samples.push_back(sample);
        m_bytes += 32 + 8 * sample.values.size();
    }
    void event(const recording::Event& event) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        check();
        m_data.events.push_back(event);
        m_data.samplesBeforeEvent.push_back(m_data.samples.size());
    }
    std::uint64_t bytes() const override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }
    void close() override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        check();
        m_data.closed = true;
    }
    // A copy, safe while the recorder still writes.
    MemoryRecording snapshot() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_data;
    }

  private:
    // One writer thread, nothing after close.
    void check() {
        if (m_writer == std::thread::id()) m_writer = std::this_thread::get_id();
        EXPECT_EQ(m_writer, std::this_thread::get_id()) << "the sink is written from two threads";
        EXPECT_FALSE(m_data.closed) << "written after close";
    }

    mutable std::mutex m_mutex;
    MemoryRecording m_data;
    std::uint64_t m_bytes = 0;
    std::thread::id m_writer;
};

class MemorySource : public recording::Source {
  public:
    explicit MemorySource(MemoryRecording data) : m_data(std::move(data)) {
        std::stable_sort(m_data.samples.begin(), m_data.samples.end(),
                         [](const auto& a, const auto& b) { return a.receiptNs < b.receiptNs; });
    }
    const std::vector<recording::Stream>& streams() const override { return m_data.streams; }
    bool next(recording::Sample& sample) override {
        if (m_next >= m_data.samples.size()) return false;
        sample = m_data.samples[m_next++];
        return true;
    }

  private:
    MemoryRecording m_data;
    std::size_t m_next = 0;
};

// The samples of one topic, in the order written.
inline std::vector<recording::Sample> samplesOf(const MemoryRecording& r,
                                                const std::string& topic) {
    std::vector<recording::Sample> out;
    for (std::size_t i = 0; i < r.streams.size(); ++i)
        if (r.streams[i].topic == topic)
            for (const auto& s : r.samples)
                if (s.stream == i) out.push_back(s);
    return out;
}

inline std::vector<recording::Event> eventsOf(const MemoryRecording& r, const std::string& topic) {
    std::vector<recording::Event> out;
    for (const auto& e : r.events)
        if (e.topic == topic) out.push_back(e);
    return out;
}

}  // namespace probe
