// Check 3: a publisher with two remote peers writes continuously while one
// peer is killed and restarted on its port ten times. The publisher's writes
// must go on, the other peer must be served during every outage, and
// delivery to the restarted peer must resume after every restart.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "checks.h"
#include "sink_peer.h"
#include "verdict.h"

namespace soak {

namespace {

constexpr int RESTARTS = 10;
// The ports are fixed because a restarted peer has to come back under the URL the publisher's
// connection was made with.
constexpr int RESTARTED_PORT = 2951, STEADY_PORT = 2952;
using Clock = std::chrono::steady_clock;

// Polls `done` every 5 ms for up to `seconds`; the seconds it took, or -1.
double pollFor(double seconds, const std::function<bool()>& done) {
    const auto start = Clock::now();
    while (!done()) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // The limit is checked only after `done` has returned false, so a condition that already
        // holds gives a value near 0 and callers test for >= 0. A slow `done` can overrun the
        // limit.
        if (elapsed > seconds) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Publishes increasing values from a thread of its own until destroyed.
class Writer {
  public:
    // The thread keeps a reference to `publisher`, which must therefore outlive the Writer.
    explicit Writer(probe::Probe& publisher)
        : m_thread([this, &publisher] {
              double value = 0;
              while (!m_stop.load()) {
                  // The value is incremented before each write, so it runs 1, 2, 3 and so on,
                  // which lets a peer check the order of what it receives.
                  if (publisher.publish(++value) != RTC::WriteStatus::OK) m_notOk.fetch_add(1);
                  m_writes.fetch_add(1);
                  // The pause caps the load at about 10,000 writes per second.
                  std::this_thread::sleep_for(std::chrono::microseconds(100));
              }
          }) {}
    ~Writer() {
        // The flag must be set before the join, or the loop would never end; the join then waits
        // for at most the current publish and pause.
        m_stop = true;
        m_thread.join();
    }
    std::uint64_t writes() const { return m_writes.load(); }
    std::uint64_t notOk() const { return m_notOk.load(); }

  private:
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_writes{0}, m_notOk{0};
    // Declared last because members are initialized in this order: the thread reads the flag and
    // the counters as soon as it starts.
    std::thread m_thread;
};

}  // namespace

bool restartPeer(const SoakOptions&) {
    Verdict verdict("3. a peer killed and restarted ten times under load");
    auto restarted = std::make_unique<SinkPeer>("sinkprobe", RESTARTED_PORT);
    SinkPeer steady("sinkprobe", STEADY_PORT);
    if (!verdict.expect(restarted->ready() && steady.ready(), "two peers started")) {
        verdict.note(restarted->output() + steady.output());
        return verdict.finish();
    }
    const std::string restartedUrl = restarted->inUrl(), steadyUrl = steady.inUrl();
    auto publisher = activePublisher();
    std::string error;
    if (!verdict.expect(RTC::Manager::instance()->connectRemote(publisher->out, restartedUrl,
                                                                asyncPolicy(8), &error) &&
                            RTC::Manager::instance()->connectRemote(publisher->out, steadyUrl,
                                                                    asyncPolicy(8), &error),
                        "connected to both " + error))
        return verdict.finish();

    // Declared after `publisher`, so every return stops and joins the thread before the publisher
    // is destroyed.
    Writer writer(*publisher);
    auto delivered = [&](const std::string& url) {
        return connectionTo(publisher->out, url).delivered;
    };
    // Waiting for more than 100 samples makes sure that the first kill hits a connection already
    // carrying load.
    if (!verdict.expect(pollFor(10, [&] { return restarted->stats()->received() > 100; }) >= 0,
                        "delivery to the first peer began"))
        return verdict.finish();

    int survived = 0;
    double slowestResume = 0, slowestOutageWrites = 1e18;
    for (int round = 1; round <= RESTARTS; ++round) {
        // The failure count carries over from earlier rounds, so each round compares with its own
        // baseline, taken before the kill so that no failure caused by it is missed.
        const std::uint64_t failedBefore = connectionTo(publisher->out, restartedUrl).failed;
        restarted->kill();
        const std::uint64_t steadyAtKill = delivered(steadyUrl), writesAtKill = writer.writes();
        // The outage shows only through calls that fail, so this relies on the writer publishing
        // all the while.
        const bool seen =
            pollFor(10, [&] {
                return connectionTo(publisher->out, restartedUrl).failed > failedBefore;
            }) >= 0;
        // The other peer is served while this one is down.
        const bool served =
            pollFor(10, [&] { return delivered(steadyUrl) >= steadyAtKill + 100; }) >= 0;
        // Covers the time from the kill until both waits above are over, before the new peer is
        // started.
        const double outageWrites = static_cast<double>(writer.writes() - writesAtKill);

        // The new peer is constructed before the assignment destroys the old object, so it is
        // kill(), not the destructor, that has to free the port.
        restarted = std::make_unique<SinkPeer>("sinkprobe", RESTARTED_PORT);
        const auto restartedAt = Clock::now();
        // `restarted` now refers to the new peer, so these ten samples must have reached the new
        // process. Nothing here calls connectRemote again: the existing connection has to recover
        // by itself.
        const double resumed =
            restarted->ready() ? pollFor(15, [&] { return restarted->stats()->received() >= 10; })
                               : -1;
        // Unlike `resumed`, which times only the polling and serves as the pass mark, this also
        // includes the wait in ready().
        const double sinceStart = std::chrono::duration<double>(Clock::now() - restartedAt).count();
        const bool ok = seen && served && resumed >= 0 && restarted->stats()->in_order() &&
                        restarted->inUrl() == restartedUrl;
        verdict.expect(
            ok, format("round %2d: outage %s, other peer %s (%.0f writes meanwhile), "
                       "delivery resumed %.3f s after the restart",
                       round, seen ? "counted" : "NOT counted", served ? "served" : "NOT served",
                       outageWrites, resumed >= 0 ? sinceStart : -1.0));
        // One failed round ends the loop, which leaves `survived` below RESTARTS and so fails the
        // summary check too.
        if (!ok) break;
        ++survived;
        slowestResume = std::max(slowestResume, sinceStart);
        slowestOutageWrites = std::min(slowestOutageWrites, outageWrites);
    }
    const std::uint64_t writes = writer.writes(), notOk = writer.notOk();
    const RTC::ConnectionInfo steadyInfo = connectionTo(publisher->out, steadyUrl);
    const RTC::ConnectionInfo restartedInfo = connectionTo(publisher->out, restartedUrl);
    // Exactly two connections means that the outages neither removed one nor left a duplicate
    // behind.
    verdict.expect(
        survived == RESTARTS && notOk == 0 && publisher->out.connections().size() == 2,
        format("%d of %d restarts survived, slowest resume %.3f s; publisher wrote %llu "
               "(%llu not OK, at least %.0f during each outage), still 2 connections",
               survived, RESTARTS, slowestResume, static_cast<unsigned long long>(writes),
               static_cast<unsigned long long>(notOk), slowestOutageWrites));
    // Drops on the steady connection are reported but not judged; a single failed call fails the
    // check.
    verdict.expect(steadyInfo.failed == 0 && steady.stats()->in_order(),
                   format("steady peer: %llu delivered, %llu dropped, %llu failed, in order",
                          static_cast<unsigned long long>(steadyInfo.delivered),
                          static_cast<unsigned long long>(steadyInfo.dropped),
                          static_cast<unsigned long long>(steadyInfo.failed)));
    // Only a note, since each kill is expected to make calls on this connection fail.
    verdict.note(format("restarted peer's connection: %llu delivered, %llu dropped, %llu failed",
                        static_cast<unsigned long long>(restartedInfo.delivered),
                        static_cast<unsigned long long>(restartedInfo.dropped),
                        static_cast<unsigned long long>(restartedInfo.failed)));
    return verdict.finish();
}

}  // namespace soak
