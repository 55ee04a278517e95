// Buffers of an in-port and an out-port.
//
// RingBuffer<T>: a ring of N samples that never refuses a write: once full, a
// write replaces the oldest sample. Any number of threads may write at once
// and one reader at a time reads the samples in order; one lock, held only
// while a sample is copied, keeps them apart (a ComponentMutex: costs no
// atomic instruction while one thread uses it time after time). Nothing is allocated once
// each slot has held a sample of the largest length seen.
//
// NullBuffer<T>: an out-port keeps no history; it exists so that port types
// spell out their buffer.
#pragma once

#include <rtc/ComponentMutex.h>
#include <rtc/DataTypes.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace RTC {

template <class T>
class RingBuffer {
  public:
    explicit RingBuffer(std::size_t capacity = 64)
        : m_capacity(capacity ? capacity : 1), m_slots(new T[m_capacity]) {}

    std::size_t capacity() const { return m_capacity; }

    // Stores a copy of `sample`; always succeeds. Thread-safe.
    void write(const T& sample) {
        m_lock.lock();
        assignSample(m_slots[m_writeSlot], sample);
        if (++m_writeSlot == m_capacity) m_writeSlot = 0;
        m_head.store(m_head.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        m_lock.unlock();
    }

    // Samples written so far (including those overwritten).
    std::uint64_t written() const { return m_head.load(std::memory_order_acquire); }

    // Samples waiting to be read (at most the capacity).
    std::size_t readable() const {
        const std::uint64_t unread = written() - m_tail.load(std::memory_order_acquire);
        return unread > m_capacity ? m_capacity : static_cast<std::size_t>(unread);
    }

    // Copies the oldest unread sample into `out` and consumes it. Returns false
    // when nothing is left. One reader at a time.
    bool read(T& out) {
        m_lock.lock();
        const std::uint64_t head = m_head.load(std::memory_order_relaxed);
        std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
        if (head - tail > m_capacity) {  // the oldest were overwritten unread
            m_dropped += head - tail - m_capacity;
            tail = head - m_capacity;
        }
        const bool any = tail != head;
        if (any) assignSample(out, m_slots[tail++ % m_capacity]);
        m_tail.store(tail, std::memory_order_release);
        m_lock.unlock();
        return any;
    }

    // Samples that were overwritten before the reader took them.
    std::uint64_t dropped() const { return m_dropped; }

  private:
    const std::size_t m_capacity;
    std::unique_ptr<T[]> m_slots;
    ComponentMutex m_lock;        // biased: usually one thread writes
    std::size_t m_writeSlot = 0;  // where the next write goes (m_head modulo the capacity)
    std::atomic<std::uint64_t> m_head{0};
    std::atomic<std::uint64_t> m_tail{0};
    std::uint64_t m_dropped = 0;  // the reader's
};

template <class T>
class NullBuffer {};

}  // namespace RTC
