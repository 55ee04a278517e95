// BoundedQueue<T>: at most `capacity` samples, oldest first, in storage
// allocated once. A full queue either drops its oldest sample to take the new
// one (KeepNewest) or refuses the new one (KeepOldest); either way the lost
// sample is counted in dropped(). Samples are copied with assignSample, which
// reuses each place's storage, so nothing is allocated once every place has
// held a sample of the largest length seen.
//
// The one queue of the runtime: an in-port's ring buffer, a remote
// connection's send queue and a subscription's receiver are built on it. Not
// thread-safe: its owner guards it.
#pragma once

#include <rtc/DataTypes.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace RTC {
namespace detail {

enum class Overflow { KeepNewest, KeepOldest };

template <class T>
class BoundedQueue {
  public:
    explicit BoundedQueue(std::size_t capacity, Overflow overflow = Overflow::KeepNewest)
        : m_capacity(capacity ? capacity : 1), m_overflow(overflow), m_places(new T[m_capacity]) {}

    std::size_t capacity() const { return m_capacity; }
    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }

    // Adds a copy of `sample` at the back; false if a full KeepOldest queue
    // refused it. Counts what a full queue loses.
    bool push(const T& sample) {
        if (m_count == m_capacity) {
            ++m_dropped;
            if (m_overflow == Overflow::KeepOldest) return false;
            // The new sample takes the oldest one's place, which becomes the back.
            assignSample(m_places[m_head], sample);
            advance(m_head);
            ++m_pushed;
            return true;
        }
        std::size_t back = m_head + m_count;
        if (back >= m_capacity) back -= m_capacity;
        assignSample(m_places[back], sample);
        ++m_count;
        ++m_pushed;
        return true;
    }

    // The `i`th oldest sample (0: the front); i < size().
    const T& at(std::size_t i) const {
        std::size_t index = m_head + i;
        if (index >= m_capacity) index -= m_capacity;
        return m_places[index];
    }
    const T& front() const { return m_places[m_head]; }

    // Removes the oldest sample; the queue must not be empty.
    void pop() {
        advance(m_head);
        --m_count;
    }
    // Copies the oldest sample into `out` and removes it; false if empty.
    bool pop(T& out) {
        if (m_count == 0) return false;
        assignSample(out, front());
        pop();
        return true;
    }
    // Removes every sample; returns how many there were.
    std::size_t clear() {
        const std::size_t n = m_count;
        m_head = 0;
        m_count = 0;
        return n;
    }

    // Samples taken by push() since construction (including those dropped
    // later to make room).
    std::uint64_t pushed() const { return m_pushed; }
    // Samples a full queue lost since construction.
    std::uint64_t dropped() const { return m_dropped; }

  private:
    void advance(std::size_t& index) const {
        if (++index == m_capacity) index = 0;
    }

    const std::size_t m_capacity;
    const Overflow m_overflow;
    std::unique_ptr<T[]> m_places;
    std::size_t m_head = 0, m_count = 0;
    std::uint64_t m_pushed = 0, m_dropped = 0;
};

}  // namespace detail
}  // namespace RTC
