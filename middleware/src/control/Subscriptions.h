// Subscriptions of the host's control object: a tool that may not be able to
// reach the host's ports reads an out-port by pulling. Each subscription is a
// receiver of no component (an in-port of its own) connected to the out-port;
// it keeps the newest `depth` samples, numbered 1, 2, ... as they arrive, and
// counts those overwritten before a pull took them. pull() waits on that
// subscription's own condition variable only, so a slow or waiting tool never
// holds up the port's writer or other subscriptions.
//
// A subscription that nobody has pulled for `idleLimit` is dropped by one
// reaper thread per table (started with the first subscription; it sleeps
// while there are none). close() drops them all and wakes waiting pulls.
#pragma once

#include <rtc/CallerIdentity.h>
#include <rtc/Clock.h>
#include <rtc/PortBase.h>

#include <Remote.hh>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace RTC {
namespace detail {

class SubscriptionReceiver;

// Who holds a subscription, for the cap per client: the verified
// certificate's name under TLS ("cert NAME"), else the peer's IP address
// ("address A", the port left out: a client may open several connections).
// Empty for a caller in this process, and for one on loopback without keys:
// a host without keys listens on loopback only, where every client is this
// machine's own user and addresses do not tell clients apart.
std::string subscriptionClient(const CallerIdentity& caller);

class Subscriptions {
  public:
    static constexpr CORBA::ULong MAX_DEPTH = 1024;
    static constexpr CORBA::ULong MAX_WAIT_MS = 5000;
    // Subscriptions the host keeps at once (each out-port also takes at most
    // OutPortBase::MAX_SUBSCRIPTIONS, apart from its connections).
    static constexpr std::size_t MAX_SUBSCRIPTIONS = 256;
    // Subscriptions one client keeps on one out-port, so that one client
    // never takes all of a port's slots.
    static constexpr std::size_t MAX_PER_CLIENT = 4;

    // Ages are measured on `clock` (the clock that stamps the samples).
    explicit Subscriptions(std::chrono::milliseconds idleLimit = std::chrono::seconds(5),
                           Clock& clock = wallClock());
    ~Subscriptions();
    Subscriptions(const Subscriptions&) = delete;
    Subscriptions& operator=(const Subscriptions&) = delete;

    // Connects a receiver of `depth` (1..MAX_DEPTH) samples to `port`, named
    // `portName` (so the subscriptions of a component can be dropped with it).
    // `client` names the caller (subscriptionClient); empty: no cap per
    // client. Returns its id (never 0), or 0 with a one-sentence *error.
    CORBA::ULong subscribe(OutPortBase& port, const std::string& portName, CORBA::ULong depth,
                           const std::string& client, std::string* error);
    // Takes the samples waiting, oldest first, after waiting up to `waitMs`
    // (at most MAX_WAIT_MS) for a first one; *dropped: samples overwritten
    // since the last pull. False with *error for an unknown id or a bad wait.
    bool pull(CORBA::ULong id, CORBA::ULong waitMs, PulledSampleSeq& samples,
              std::uint64_t* dropped, std::string* error);
    // Disconnects and forgets the subscription; false if there is none.
    bool unsubscribe(CORBA::ULong id);
    // Drops the subscriptions of every out-port of component `instance`.
    void dropComponent(const std::string& instance);
    // Drops every subscription, wakes the pulls waiting, stops the reaper;
    // subscribe() refuses from then on.
    void close();

    std::size_t size() const;

  private:
    using SteadyClock = std::chrono::steady_clock;
    struct Entry {
        std::shared_ptr<SubscriptionReceiver> receiver;
        std::string portName;
        std::string client;
    };
    using ClientPort = std::pair<std::string, std::string>;  // client, port name
    std::size_t heldBy(const ClientPort& key) const;         // under m_mutex
    // Ends the receivers (outside the table's mutex: disconnecting waits for
    // deliveries in flight).
    static void finish(std::vector<std::shared_ptr<SubscriptionReceiver>>& doomed);
    void reap();

    const std::chrono::milliseconds m_idleLimit;
    Clock& m_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;  // wakes the reaper
    std::map<CORBA::ULong, Entry> m_entries;
    CORBA::ULong m_nextId = 1;
    std::size_t m_pending = 0;  // subscriptions being connected, counted against the cap
    std::multiset<ClientPort> m_pendingByClient;  // the same, of clients with a cap
    bool m_closed = false;
    std::thread m_reaper;
};

}  // namespace detail
}  // namespace RTC
