// Check 2: a remote connection flooded faster than its peer takes samples
// (the slowsink spends 2 ms per sample). The publisher's thread must keep
// writing at its own pace, the connection must count what it drops, and the
// peer must see strictly increasing values only.
#include <algorithm>
#include <thread>
#include <vector>

#include "checks.h"
#include "sink_peer.h"
#include "verdict.h"

namespace soak {

namespace {

constexpr CORBA::ULong QUEUE = 8;
// A queued write costs a copy under a lock: far above this on any machine.
constexpr std::uint64_t MIN_WRITES_PER_S = 100000;
using Clock = std::chrono::steady_clock;

// Waits until what was published is accounted for: delivered, dropped or
// failed (the queue is empty and no call is in flight).
RTC::ConnectionInfo drained(const RTC::OutPortBase& port, const std::string& url,
                            std::uint64_t published) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    RTC::ConnectionInfo info = connectionTo(port, url);
    while (info.delivered + info.dropped + info.failed < published && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        info = connectionTo(port, url);
    }
    return info;
}

}  // namespace

bool floodSlowPeer(const SoakOptions& options) {
    Verdict verdict("2. a remote connection flooded faster than the peer takes");
    SinkPeer peer("slowsink", 0);
    if (!verdict.expect(peer.ready(), "slow peer started")) {
        verdict.note(peer.output());
        return verdict.finish();
    }
    auto publisher = activePublisher();
    std::string error;
    if (!verdict.expect(RTC::Manager::instance()->connectRemote(publisher->out, peer.inUrl(),
                                                                asyncPolicy(QUEUE), &error),
                        "connected to " + peer.inUrl() + " " + error))
        return verdict.finish();

    // Writes per whole second, from this thread, as fast as it can.
    std::vector<std::uint64_t> perSecond;
    std::uint64_t published = 0, notOk = 0;
    double value = 0;
    const auto start = Clock::now();
    auto secondEnds = start + std::chrono::seconds(1);
    std::uint64_t atSecondStart = 0;
    while (perSecond.size() < static_cast<std::size_t>(options.floodTime().count())) {
        if (publisher->publish(++value) != RTC::WriteStatus::OK) ++notOk;
        ++published;
        if ((published & 255) == 0 && Clock::now() >= secondEnds) {
            perSecond.push_back(published - atSecondStart);
            atSecondStart = published;
            secondEnds += std::chrono::seconds(1);
        }
    }
    const RTC::ConnectionInfo atEnd = connectionTo(publisher->out, peer.inUrl());
    const std::uint64_t peerRate = atEnd.delivered / perSecond.size();
    const RTC::ConnectionInfo info = drained(publisher->out, peer.inUrl(), published);

    // The publisher must not be held to the peer's pace: every second it
    // writes far more than the peer takes. (How much it writes varies with
    // the machine's load, so seconds are not compared with each other.)
    std::vector<std::uint64_t> sorted = perSecond;
    std::sort(sorted.begin(), sorted.end());
    const std::uint64_t slowest = sorted.front(), median = sorted[sorted.size() / 2];
    verdict.expect(
        notOk == 0 && slowest >= MIN_WRITES_PER_S && slowest >= 20 * peerRate,
        format("publisher: %llu writes in %zu s, %llu/s in the slowest second, %llu/s "
               "median, %llu/s fastest (peer takes %llu/s), %llu not OK",
               static_cast<unsigned long long>(published), perSecond.size(),
               static_cast<unsigned long long>(slowest), static_cast<unsigned long long>(median),
               static_cast<unsigned long long>(sorted.back()),
               static_cast<unsigned long long>(peerRate), static_cast<unsigned long long>(notOk)));
    verdict.expect(info.delivered + info.dropped + info.failed == published && info.failed == 0 &&
                       info.dropped > 0,
                   format("connection: %llu delivered + %llu dropped + %llu failed of %llu "
                          "published",
                          static_cast<unsigned long long>(info.delivered),
                          static_cast<unsigned long long>(info.dropped),
                          static_cast<unsigned long long>(info.failed),
                          static_cast<unsigned long long>(published)));
    const std::uint64_t received = peer.stats()->received();
    const bool inOrder = peer.stats()->in_order();
    const double last = peer.stats()->last();
    verdict.expect(received == info.delivered && inOrder && last == value,
                   format("peer: received %llu (delivered %llu), in order %s, last value %.0f "
                          "(published last %.0f), %llu stale",
                          static_cast<unsigned long long>(received),
                          static_cast<unsigned long long>(info.delivered), inOrder ? "yes" : "NO",
                          last, value, static_cast<unsigned long long>(peer.stats()->stale())));
    return verdict.finish();
}

}  // namespace soak
