// The write records of all threads (rtc/detail/WriteRecord.h).
#include <rtc/Clock.h>
#include <rtc/detail/WriteRecord.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace RTC {
namespace detail {

RTC_THREAD_STATE WriteRecord* t_record = nullptr;
RTC_THREAD_STATE int t_depth = 0;
RTC_THREAD_STATE int t_budget = 0;
RTC_THREAD_STATE int t_carried = 0;
RTC_THREAD_STATE const Time* t_stamp = nullptr;

namespace {

// Every record ever handed out, and those free for a new thread. A record
// outlives its thread, so a waiter may still look at it safely.
struct Records {
    std::mutex mutex;
    std::deque<WriteRecord> all;
    std::vector<WriteRecord*> free;
};

Records& records() {
    static Records r;
    return r;
}

// Gives the thread's record back when the thread ends.
struct Releaser {
    ~Releaser() {
        if (!t_record) return;
        Records& r = records();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.free.push_back(t_record);
        t_record = nullptr;
    }
};

}  // namespace

WriteRecord& registerWriter() {
    static thread_local Releaser releaser;
    (void)releaser;
    Records& r = records();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.free.empty()) {
        r.all.emplace_back();
        t_record = &r.all.back();
    } else {
        t_record = r.free.back();
        r.free.pop_back();
    }
    return *t_record;
}

void waitForWrites(const void* key, WriteWait until) {
    struct Pending {
        const WriteRecord::Entry* entry;
        std::uint64_t token;
        std::uint64_t nextSamples;
    };
    std::vector<Pending> pending;
    // The caller has just closed the gate or cleared the slot: every write
    // that announced itself too late to be seen below sees that instead.
    heavyFence();
    {
        Records& r = records();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const WriteRecord& record : r.all) {
            if (&record == t_record) continue;  // the caller's own writes
            for (const WriteRecord::Entry& entry : record.entries)
                if (entry.key.load(std::memory_order_acquire) == key)
                    pending.push_back({&entry, entry.token.load(std::memory_order_relaxed),
                                       entry.nextSamples.load(std::memory_order_relaxed)});
        }
    }
    const auto inFlight = [&](const Pending& p) {
        if (p.entry->key.load(std::memory_order_acquire) != key ||
            p.entry->token.load(std::memory_order_acquire) != p.token)
            return false;
        return until == WriteWait::WHOLE_WRITE ||
               p.entry->nextSamples.load(std::memory_order_acquire) == p.nextSamples;
    };
    for (const Pending& p : pending) {
        while (inFlight(p)) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

Time publicationStamp() { return t_stamp ? *t_stamp : wallClock().now(); }

}  // namespace detail
}  // namespace RTC
