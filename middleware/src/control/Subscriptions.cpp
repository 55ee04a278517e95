// The control object's subscriptions (see Subscriptions.h).
#include "control/Subscriptions.h"

#include <cstring>
#include <vector>

#include "control/SubscriptionReceiver.h"

namespace RTC {
namespace detail {

namespace {
// Compares the type names by content and yields null for a type with no receiver, which
// subscribe() turns into a refusal. Another sample type needs a branch here and a copyValues
// overload in TypedSubscriptionReceiver.
std::shared_ptr<SubscriptionReceiver> makeReceiver(const char* dataType, const std::string& name,
                                                   std::size_t depth) {
    if (std::strcmp(dataType, DataTypeName<TimedDoubleSeq>::value) == 0)
        return std::make_shared<TypedSubscriptionReceiver<TimedDoubleSeq>>(name, depth);
    if (std::strcmp(dataType, DataTypeName<TimedLong>::value) == 0)
        return std::make_shared<TypedSubscriptionReceiver<TimedLong>>(name, depth);
    return nullptr;
}
bool isLoopback(const std::string& host) {
    return host.compare(0, 4, "127.") == 0 || host == "[::1]" || host == "::1" ||
           host == "localhost";
}

}  // namespace

std::string subscriptionClient(const CallerIdentity& caller) {
    if (!caller.remote) return std::string();
    if (caller.verified) return "cert " + caller.name;
    // "giop:tcp:HOST:PORT" (or giop:ssl:): the host part.
    const auto lastColon = caller.address.rfind(':');
    const auto scheme = caller.address.find(':', caller.address.find(':') + 1);
    if (lastColon == std::string::npos || scheme == std::string::npos || scheme >= lastColon)
        return std::string();
    const std::string host = caller.address.substr(scheme + 1, lastColon - scheme - 1);
    if (isLoopback(host)) return std::string();
    return "address " + host;
}

// Counts subscriptions still being connected along with the entered ones, so that parallel calls
// of one client cannot pass the cap together.
std::size_t Subscriptions::heldBy(const ClientPort& key) const {
    std::size_t held = m_pendingByClient.count(key);
    for (const auto& entry : m_entries)
        if (entry.second.client == key.first && entry.second.portName == key.second) ++held;
    return held;
}

Subscriptions::Subscriptions(std::chrono::milliseconds idleLimit, Clock& clock)
    : m_idleLimit(idleLimit), m_clock(clock) {}

// The thread must be joined before its destructor runs, or the process terminates. An earlier
// close() does no harm: the second finds no entries and no joinable thread.
Subscriptions::~Subscriptions() { close(); }

// Works in three steps: reserve a slot and an id under the mutex, connect to the port without it,
// then enter the subscription under it again. Pulls and other subscribers therefore don't wait
// while a port connects.
CORBA::ULong Subscriptions::subscribe(OutPortBase& port, const std::string& portName,
                                      CORBA::ULong depth, const std::string& client,
                                      std::string* error) {
    if (depth < 1 || depth > MAX_DEPTH) {
        *error = "a subscription keeps 1 to " + std::to_string(MAX_DEPTH) + " samples, not " +
                 std::to_string(depth);
        return 0;
    }
    CORBA::ULong id;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed) {
            *error = "the host is shutting down";
            return 0;
        }
        // Reservations count as taken: with 250 entries and 6 being connected, the next call is
        // refused.
        if (m_entries.size() + m_pending >= MAX_SUBSCRIPTIONS) {
            *error = "this host keeps at most " + std::to_string(MAX_SUBSCRIPTIONS) +
                     " subscriptions; cancel one first";
            return 0;
        }
        if (!client.empty() && heldBy({client, portName}) >= MAX_PER_CLIENT) {
            *error = "cannot subscribe to " + portName + ": one client keeps at most " +
                     std::to_string(MAX_PER_CLIENT) +
                     " subscriptions of a port, and this one has them all; cancel one first";
            return 0;
        }
        ++m_pending;
        if (!client.empty()) m_pendingByClient.insert({client, portName});
        id = m_nextId++;
        // After the largest id the counter wraps to 0, which callers read as failure, so it is
        // skipped. An id whose connection fails is not handed out again, which leaves a gap.
        if (m_nextId == 0) m_nextId = 1;
    }
    // Whatever happens below, the reservation ends: where the subscription is
    // entered, in the same hold of the lock (else another subscribe between
    // the two would count it twice and refuse a slot that is free).
    struct Pending {
        Subscriptions& table;
        const ClientPort key;
        bool ended = false;
        void end() {  // under table.m_mutex
            --table.m_pending;
            // Erases through an iterator to remove one reservation; erasing by key would also drop
            // those of the same client's parallel calls for this port.
            if (!key.first.empty())
                table.m_pendingByClient.erase(table.m_pendingByClient.find(key));
            ended = true;
        }
        // Takes the mutex itself, so it must not run while this thread holds it. On success the
        // inner block's lock is released before `pending` is destroyed.
        ~Pending() {
            std::lock_guard<std::mutex> lock(table.m_mutex);
            if (!ended) end();
        }
    } pending{*this, {client, portName}};
    // Named without a dot, so it is never taken for a component's port.
    auto receiver = makeReceiver(port.dataType(), "subscription" + std::to_string(id), depth);
    if (!receiver) {
        *error = portName + " carries " + port.dataType() + ", which subscriptions cannot read";
        return 0;
    }
    if (!port.subscribe(*receiver, error)) return 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // close() may have run while the port was connecting. An entry added after it would not be
        // among those it dropped.
        if (!m_closed) {
            pending.end();
            m_entries[id] = Entry{receiver, portName, client};
            // Started under the mutex and only while the table is open, so a close() that follows
            // sees the thread and joins it.
            if (!m_reaper.joinable()) m_reaper = std::thread([this] { reap(); });
            m_changed.notify_all();
            return id;
        }
    }
    // The receiver is connected but in no table, so it has to be ended here.
    std::vector<std::shared_ptr<SubscriptionReceiver>> doomed{receiver};
    finish(doomed);
    *error = "the host is shutting down";
    return 0;
}

bool Subscriptions::pull(CORBA::ULong id, CORBA::ULong waitMs, PulledSampleSeq& samples,
                         std::uint64_t* dropped, std::string* error) {
    if (waitMs > MAX_WAIT_MS) {
        *error = "a pull waits at most " + std::to_string(MAX_WAIT_MS) + " ms, not " +
                 std::to_string(waitMs);
        return false;
    }
    std::shared_ptr<SubscriptionReceiver> receiver;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_entries.find(id);
        // The copied pointer keeps the receiver alive through the wait, even if the subscription
        // is dropped meanwhile. Such a pull still returns true, with whatever samples were
        // waiting, perhaps none; the next one gets the error.
        if (it != m_entries.end()) receiver = it->second.receiver;
    }
    if (!receiver) {
        *error = "no subscription " + std::to_string(id) +
                 " (it was cancelled, or dropped for going unpulled too long)";
        return false;
    }
    // The count keeps the reaper off during the wait, which at 5000 ms can last as long as the
    // default idle limit. The second call restarts the idle time from the pull's end.
    receiver->notePull(+1);
    receiver->take(
        std::chrono::milliseconds(waitMs), [this] { return m_clock.now(); }, samples, dropped);
    receiver->notePull(-1);
    return true;
}

bool Subscriptions::unsubscribe(CORBA::ULong id) {
    std::vector<std::shared_ptr<SubscriptionReceiver>> doomed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_entries.find(id);
        if (it == m_entries.end()) return false;
        doomed.push_back(it->second.receiver);
        m_entries.erase(it);
    }
    finish(doomed);
    return true;
}

void Subscriptions::dropComponent(const std::string& instance) {
    // The dot ends the name: "arm." matches "arm.out" but not "arm2.out".
    const std::string prefix = instance + ".";
    std::vector<std::shared_ptr<SubscriptionReceiver>> doomed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->second.portName.compare(0, prefix.size(), prefix) == 0) {
                doomed.push_back(it->second.receiver);
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    finish(doomed);
}

void Subscriptions::close() {
    std::vector<std::shared_ptr<SubscriptionReceiver>> doomed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        for (auto& entry : m_entries) doomed.push_back(entry.second.receiver);
        m_entries.clear();
        m_changed.notify_all();
    }
    // Joined without the mutex, which the reaper needs in order to see m_closed and leave its
    // loop.
    if (m_reaper.joinable()) m_reaper.join();
    finish(doomed);
}

std::size_t Subscriptions::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

void Subscriptions::finish(std::vector<std::shared_ptr<SubscriptionReceiver>>& doomed) {
    for (auto& receiver : doomed) {
        // Closing first lets a waiting pull return without waiting for the disconnection.
        receiver->close();
        receiver->disconnectSources();
    }
    doomed.clear();  // a pull still holding one frees it when it returns
}

void Subscriptions::reap() {
    // Checks a few times per idle limit, so an abandoned subscription goes
    // at most a quarter of the limit late.
    const auto period = m_idleLimit / 4 + std::chrono::milliseconds(1);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_closed) {
        if (m_entries.empty()) {
            m_changed.wait(lock, [&] { return m_closed || !m_entries.empty(); });
            continue;
        }
        // Needs no predicate: an early wake, as from a new subscription, only brings the check
        // forward.
        m_changed.wait_for(lock, period);
        const auto limit = SteadyClock::now() - m_idleLimit;
        std::vector<std::shared_ptr<SubscriptionReceiver>> doomed;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            // A receiver's time starts at its construction, so one never pulled also gets the full
            // limit.
            if (it->second.receiver->idleSince(limit)) {
                doomed.push_back(it->second.receiver);
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
        lock.unlock();
        finish(doomed);
        // The loop tests m_closed again under the lock before it waits, so a close() that notified
        // during finish() is not missed.
        lock.lock();
    }
}

}  // namespace detail
}  // namespace RTC
