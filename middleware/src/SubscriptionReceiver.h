// The receiver behind one subscription (see Subscriptions.h): an in-port of
// no component that keeps the newest `depth` samples in a ring, numbered
// 1, 2, ... as they arrive. Samples are copied into storage reused from one
// sample to the next, so receiving allocates nothing once each slot has held
// a sample of the largest length seen.
#pragma once

#include <rtc/DataTypes.h>
#include <rtc/PortBase.h>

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

    SubscriptionReceiver(const std::string& name, std::size_t depth)
        : InPortBase(name.c_str()), m_depth(depth) {}

    // Waits up to `wait` for a sample not taken yet (or close()), then takes
    // every sample waiting, oldest first, with its age at `now()`;
    // *dropped: samples overwritten since the last take.
    template <class Now>
    void take(std::chrono::milliseconds wait, Now now, PulledSampleSeq& samples,
              std::uint64_t* dropped) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, wait, [&] { return m_received > m_taken || m_closed; });
        const Time at = now();
        const std::uint64_t first = m_received - m_taken > m_depth ? m_received - m_depth : m_taken;
        m_dropped += first - m_taken;
        samples.length(static_cast<CORBA::ULong>(m_received - first));
        for (std::uint64_t seq = first + 1; seq <= m_received; ++seq) {
            PulledSample& out = samples[static_cast<CORBA::ULong>(seq - first - 1)];
            copyOut((seq - 1) % m_depth, out);
            out.seq = seq;
            out.age_s = secondsBetween(out.tm, at);
        }
        m_taken = m_received;
        *dropped = m_dropped;
        m_dropped = 0;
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
        return m_received;
    }

  protected:
    // Copies ring slot `index` into `out` (values and tm), under the mutex.
    virtual void copyOut(std::uint64_t index, PulledSample& out) const = 0;

    // Counts a sample stored at the slot store() chose (called by put()).
    template <class Store>
    void receive(Store store) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            store(m_received % m_depth);
            ++m_received;
        }
        m_changed.notify_one();
    }

    const std::size_t m_depth;

  private:
    static double secondsBetween(const Time& from, const Time& to) {
        return (static_cast<double>(to.sec) - from.sec) +
               (static_cast<double>(to.nsec) - from.nsec) * 1e-9;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_received = 0, m_taken = 0, m_dropped = 0;
    bool m_closed = false;
    std::atomic<int> m_pulling{0};
    std::atomic<SteadyClock::rep> m_lastPull{SteadyClock::now().time_since_epoch().count()};
};

// The receiver for samples of type T.
template <class T>
class TypedSubscriptionReceiver final : public SubscriptionReceiver, public InPortTarget<T> {
  public:
    TypedSubscriptionReceiver(const std::string& name, std::size_t depth)
        : SubscriptionReceiver(name, depth), m_ring(std::make_unique<T[]>(depth)) {}
    ~TypedSubscriptionReceiver() override { detachAll(); }

    const char* dataType() const override { return DataTypeName<T>::value; }
    void* target() override { return static_cast<InPortTarget<T>*>(this); }
    void put(const T& sample) override {
        receive([&](std::uint64_t index) { assignSample(m_ring[index], sample); });
    }

  private:
    void copyOut(std::uint64_t index, PulledSample& out) const override {
        const T& sample = m_ring[index];
        out.tm = sample.tm;
        copyValues(sample, out.values);
    }
    static void copyValues(const TimedDoubleSeq& sample, DoubleSeq& values) {
        values = sample.data;
    }
    static void copyValues(const TimedLong& sample, DoubleSeq& values) {
        values.length(1);
        values[0] = sample.data;
    }

    std::unique_ptr<T[]> m_ring;
};

}  // namespace detail
}  // namespace RTC
