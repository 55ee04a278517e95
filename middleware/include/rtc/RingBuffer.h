// Buffers of an in-port and an out-port.
//
// RingBuffer<T>: a ring of N samples that never refuses a write: once full, a
// write replaces the oldest sample. Any number of threads may write at once
// (each claims a slot with one atomic increment and copies under that slot's
// own spin lock); one reader at a time reads the samples in order, skipping
// those that were overwritten before it got to them. Nothing is allocated once
// each slot has held a sample of the largest length seen.
//
// NullBuffer<T>: an out-port keeps no history; it exists so that port types
// spell out their buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <rtc/DataTypes.h>
#include <rtc/SpinLock.h>

namespace RTC {

template <class T>
class RingBuffer {
public:
    explicit RingBuffer(std::size_t capacity = 64)
        : m_capacity(capacity ? capacity : 1), m_slots(new Slot[m_capacity]) {}

    std::size_t capacity() const { return m_capacity; }

    // Stores a copy of `sample`; always succeeds. Thread-safe.
    void write(const T& sample) {
        const std::uint64_t ticket = m_head.fetch_add(1, std::memory_order_acq_rel);
        Slot& slot = m_slots[ticket % m_capacity];
        slot.lock.lock();
        // A later writer that lapped this one has already filled the slot.
        if (!slot.filled || slot.ticket < ticket) {
            assignSample(slot.value, sample);
            slot.ticket = ticket;
            slot.filled = true;
        }
        slot.lock.unlock();
    }

    // Samples written so far (including those overwritten).
    std::uint64_t written() const { return m_head.load(std::memory_order_acquire); }

    // Samples waiting to be read (at most the capacity).
    std::size_t readable() const {
        const std::uint64_t head = written();
        const std::uint64_t unread = head - m_tail;
        return unread > m_capacity ? m_capacity : static_cast<std::size_t>(unread);
    }

    // Copies the oldest unread sample into `out` and consumes it. Returns false
    // when nothing is left. One reader at a time.
    bool read(T& out) {
        for (;;) {
            const std::uint64_t head = written();
            if (head - m_tail > m_capacity) {
                m_dropped += head - m_tail - m_capacity;
                m_tail = head - m_capacity;
            }
            if (m_tail == head) return false;
            Slot& slot = m_slots[m_tail % m_capacity];
            slot.lock.lock();
            const bool current = slot.filled && slot.ticket == m_tail;
            const bool lapped = slot.filled && slot.ticket > m_tail;
            if (current) assignSample(out, slot.value);
            slot.lock.unlock();
            if (current) {
                ++m_tail;
                return true;
            }
            if (!lapped) return false;  // claimed but not yet copied: read it next time
            ++m_tail;                   // overwritten before we got to it
            ++m_dropped;
        }
    }

    // Samples that were overwritten before the reader took them.
    std::uint64_t dropped() const { return m_dropped; }

private:
    struct Slot {
        SpinLock lock;
        std::uint64_t ticket = 0;
        bool filled = false;
        T value{};
    };
    const std::size_t m_capacity;
    std::unique_ptr<Slot[]> m_slots;
    std::atomic<std::uint64_t> m_head{0};
    std::uint64_t m_tail = 0;
    std::uint64_t m_dropped = 0;
};

template <class T>
class NullBuffer {};

}  // namespace RTC
