// Buffers of an in-port and an out-port.
//
// RingBuffer<T>: the newest N samples, read oldest first; it never refuses a
// write: once full, a write replaces the oldest sample (counted in
// dropped()). Any number of threads may write at once and one reader at a
// time reads; one lock, held only while a sample is copied, keeps them apart
// (a ComponentMutex: costs no atomic instruction while one thread uses it
// time after time). Built on the runtime's one bounded queue
// (rtc/detail/BoundedQueue.h). Nothing is allocated once each place has held
// a sample of the largest length seen.
//
// NullBuffer<T>: an out-port keeps no history; it exists so that port types
// spell out their buffer.
#pragma once

#include <rtc/ComponentMutex.h>
#include <rtc/DataTypes.h>
#include <rtc/detail/BoundedQueue.h>

#include <atomic>
#include <cstdint>

namespace RTC {

template <class T>
class RingBuffer {
  public:
    explicit RingBuffer(std::size_t capacity = 64) : m_queue(capacity) {}

    std::size_t capacity() const { return m_queue.capacity(); }

    // Stores a copy of `sample`; always succeeds. Thread-safe.
    void write(const T& sample) {
        m_lock.lock();
        m_queue.push(sample);
        m_written.store(m_queue.pushed(), std::memory_order_release);
        m_lock.unlock();
    }

    // Samples written so far (including those overwritten).
    std::uint64_t written() const { return m_written.load(std::memory_order_acquire); }

    // Samples waiting to be read (at most the capacity). Without the lock:
    // what was written since the reader last looked, less what it took or
    // saw overwritten then; a full buffer overwrites, so no more than the
    // capacity can wait.
    std::size_t readable() const {
        const std::uint64_t gone = m_gone.load(std::memory_order_acquire);
        const std::uint64_t unread = written() - gone;
        return unread > capacity() ? capacity() : static_cast<std::size_t>(unread);
    }

    // Copies the oldest unread sample into `out` and consumes it. Returns false
    // when nothing is left. One reader at a time.
    bool read(T& out) {
        m_lock.lock();
        const bool any = m_queue.pop(out);
        m_gone.store(m_queue.pushed() - m_queue.size(), std::memory_order_release);
        m_lock.unlock();
        return any;
    }

    // Samples that were overwritten before the reader took them.
    std::uint64_t dropped() const {
        m_lock.lock();
        const std::uint64_t n = m_queue.dropped();
        m_lock.unlock();
        return n;
    }

  private:
    mutable ComponentMutex m_lock;  // biased: usually one thread writes
    detail::BoundedQueue<T> m_queue;
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<std::uint64_t> m_gone{0};  // read or overwritten, as of the last read
};

template <class T>
class NullBuffer {};

}  // namespace RTC
