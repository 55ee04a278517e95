// The receiver behind one subscription (see Subscriptions.h): an in-port of
// no component that keeps the newest `depth` samples in a bounded queue
// (rtc/detail/BoundedQueue.h), numbered 1, 2, ... as they arrive. Samples
// are copied into storage reused from one sample to the next, so receiving
// allocates nothing once each place has held a sample of the largest length
// seen.
#pragma once

#include <rtc/Clock.h>
#include <rtc/DataTypes.h>
#include <rtc/PortBase.h>
#include <rtc/detail/BoundedQueue.h>

#include <Remote.hh>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace RTC {
namespace detail {

class SubscriptionReceiver : public InPortBase {
  public:
    using SteadyClock = std::chrono::steady_clock;

    explicit SubscriptionReceiver(const std::string& name) : InPortBase(name.c_str()) {}

    // Waits up to `wait` for a sample not taken yet (or close()), then takes
    // every sample waiting, oldest first, with its age at `now()`;
    // *dropped: samples overwritten since the last take.
    template <class Now>
    void take(std::chrono::milliseconds wait, Now now, PulledSampleSeq& samples,
              std::uint64_t* dropped) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, wait, [&] { return waitingLocked() > 0 || m_closed; });
        *dropped = takeAllLocked(samples, now());
    }

    // Wakes a waiting take() for good.
    void close() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
        }
        m_changed.notify_all();
    }

    // When a pull last began or ended; a pull under way keeps it busy.
    void notePull(int delta) {
        m_pulling.fetch_add(delta);
        m_lastPull.store(SteadyClock::now().time_since_epoch().count());
    }
    bool idleSince(SteadyClock::time_point limit) const {
        return m_pulling.load() == 0 &&
               SteadyClock::time_point(SteadyClock::duration(m_lastPull.load())) < limit;
    }

    std::uint64_t accepted() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return receivedLocked();
    }

  protected:
    // Under the mutex: samples waiting, samples received in all.
    virtual std::size_t waitingLocked() const = 0;
    virtual std::uint64_t receivedLocked() const = 0;
    // Under the mutex: moves every waiting sample into `samples`, oldest
    // first, with its number and its age at `at`; returns the count of
    // samples overwritten since the last call.
    virtual std::uint64_t takeAllLocked(PulledSampleSeq& samples, const Time& at) = 0;

    // Runs `store` (which keeps one sample) under the mutex and wakes a
    // waiting take().
    template <class Store>
    void receive(Store store) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            store();
        }
        m_changed.notify_one();
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    std::atomic<int> m_pulling{0};
    std::atomic<SteadyClock::rep> m_lastPull{SteadyClock::now().time_since_epoch().count()};
};

// The receiver for samples of type T.
template <class T>
class TypedSubscriptionReceiver final : public SubscriptionReceiver, public InPortTarget<T> {
  public:
    TypedSubscriptionReceiver(const std::string& name, std::size_t depth)
        : SubscriptionReceiver(name), m_queue(depth) {}
    ~TypedSubscriptionReceiver() override { detachAll(); }

    const char* dataType() const override { return DataTypeName<T>::value; }
    void* target() override { return static_cast<InPortTarget<T>*>(this); }
    void put(const T& sample) override {
        receive([&] { m_queue.push(sample); });
    }

  private:
    std::size_t waitingLocked() const override { return m_queue.size(); }
    std::uint64_t receivedLocked() const override { return m_queue.pushed(); }
    std::uint64_t takeAllLocked(PulledSampleSeq& samples, const Time& at) override {
        const std::size_t n = m_queue.size();
        const std::uint64_t first = m_queue.pushed() - n + 1;
        samples.length(static_cast<CORBA::ULong>(n));
        for (std::size_t i = 0; i < n; ++i) {
            const T& sample = m_queue.at(i);
            PulledSample& out = samples[static_cast<CORBA::ULong>(i)];
            out.tm = sample.tm;
            copyValues(sample, out.values);
            out.seq = first + i;
            out.age_s = secondsBetween(sample.tm, at);
        }
        m_queue.clear();
        const std::uint64_t dropped = m_queue.dropped() - m_droppedReported;
        m_droppedReported = m_queue.dropped();
        return dropped;
    }
    static void copyValues(const TimedDoubleSeq& sample, DoubleSeq& values) {
        values = sample.data;
    }
    static void copyValues(const TimedLong& sample, DoubleSeq& values) {
        values.length(1);
        values[0] = sample.data;
    }

    BoundedQueue<T> m_queue;              // guarded by the base's mutex
    std::uint64_t m_droppedReported = 0;  // guarded by the base's mutex
};

}  // namespace detail
}  // namespace RTC
