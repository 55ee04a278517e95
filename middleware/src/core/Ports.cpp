/*
 * Connects out-ports to in-ports and takes connections apart while samples may still be in
 * delivery. A removal clears its slots and marks them reserved under the one registry mutex, waits
 * for running writes without holding it, and only then reopens the slots and lets go of the
 * targets. A target that a write further up the calling thread's stack may still be using is
 * retired instead, and a later connect or release on that out-port collects it once that write has
 * moved on.
 */
#include <rtc/PortBase.h>
#include <rtc/Printable.h>
#include <rtc/RTObject.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace RTC {

namespace {

// Guards every connection table and every in-port's list of sources.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

PortBase::PortBase(const char* name) : m_name(name ? name : "") {}
PortBase::~PortBase() = default;

// A port "out" of a component "Arm0" gives "Arm0.out"; without an owner, or with an unnamed one,
// it is just "out".
std::string PortBase::fullName() const {
    if (m_owner && !m_owner->instanceName().empty()) return m_owner->instanceName() + "." + m_name;
    return m_name;
}

const char* toString(WriteStatus status) {
    switch (status) {
        case WriteStatus::OK:
            return "ok";
        case WriteStatus::NO_CONNECTION:
            return "no connection";
        case WriteStatus::CONNECTION_FAILED:
            return "connection failed";
        case WriteStatus::INACTIVE:
            return "component not active";
        case WriteStatus::LOCK_HELD:
            return "component lock held by the writer";
        case WriteStatus::RECURSION_LIMIT:
            return "delivery chain too deep (connection cycle)";
        case WriteStatus::NON_FINITE:
            return "sample not finite (NaN or infinity)";
    }
    return "unknown";
}

InPortBase::~InPortBase() { detachAll(); }

// Removes this port from the slots of each out-port that lists it as a receiver. The slots are
// cleared under the mutex, but the wait comes after it is released, so that a delivery which
// itself connects or disconnects ports can take the mutex and finish.
void InPortBase::detachAll() {
    std::vector<detail::ConnectionSlot*> cleared;
    std::vector<const void*> keys;
    // What each source's cleared slots owned, let go of by that source.
    std::vector<std::pair<OutPortBase*, std::vector<std::shared_ptr<detail::ConnectionTargetBase>>>>
        released;
    {
        std::lock_guard<std::mutex> registry(registryMutex());
        for (OutPortBase* source : m_sources) {
            released.emplace_back(source,
                                  std::vector<std::shared_ptr<detail::ConnectionTargetBase>>());
            for (auto& slot : source->m_slots) {
                if (!slot.inUse() || slot.owned->localPort() != this) continue;
                source->clearSlotLocked(slot, released.back().second);
                cleared.push_back(&slot);
            }
            keys.push_back(&source->guard());
        }
        m_sources.clear();
    }
    for (const void* key : keys) detail::waitForWrites(key, detail::WriteWait::CURRENT_SAMPLE);
    // While its slots are reserved a source waits for this removal before it
    // goes, so it is still there to let go of the targets.
    for (auto& [source, targets] : released) source->release(targets);
    // Reopening the slots has to be the last step: once none is reserved, a source in its
    // destructor stops waiting and may go, leaving these slot pointers dangling.
    std::lock_guard<std::mutex> registry(registryMutex());
    for (detail::ConnectionSlot* slot : cleared) slot->reserved = false;
}

OutPortBase::~OutPortBase() { disconnectAll(); }

bool OutPortBase::connect(InPortBase& in, const ConnectionPolicy& policy, std::string* error) {
    std::shared_ptr<detail::ConnectionTargetBase> target = localConnection(in, policy);
    if (!target) {
        if (error)
            *error = "cannot connect " + fullName() + " to " + in.fullName() +
                     ": the sample types differ (" + dataType() + " vs " + in.dataType() + ")";
        return false;
    }
    return connect(std::move(target), error);
}

// Connections take slots from 0 up to MAX_CONNECTIONS and subscriptions the range after it, so
// neither can use up the other's room.
bool OutPortBase::connect(std::shared_ptr<detail::ConnectionTargetBase> target,
                          std::string* error) {
    return connectInSlots(std::move(target), 0, MAX_CONNECTIONS, "connections", error);
}

bool OutPortBase::subscribe(InPortBase& receiver, std::string* error) {
    std::shared_ptr<detail::ConnectionTargetBase> target =
        localConnection(receiver, defaultConnectionPolicy());
    if (!target) {
        if (error)
            *error = "cannot subscribe to " + fullName() + ": the sample types differ (" +
                     dataType() + " vs " + receiver.dataType() + ")";
        return false;
    }
    return connectInSlots(std::move(target), MAX_CONNECTIONS, MAX_CONNECTIONS + MAX_SUBSCRIPTIONS,
                          "subscriptions", error);
}

// Takes the lowest free slot from first up to, but not including, end. The search for a duplicate
// covers the whole table, so a subscription is refused when a connection with the same local port
// and peer name exists.
bool OutPortBase::connectInSlots(std::shared_ptr<detail::ConnectionTargetBase> target, int first,
                                 int end, const char* kind, std::string* error) {
    // Reads target for the message, so it must not be called once target has been moved into a
    // slot.
    auto fail = [&](const std::string& why) {
        if (error)
            *error =
                "cannot connect " + fullName() + " to " + quotedInput(target->peer()) + ": " + why;
        return false;
    };
    if (std::strcmp(dataType(), target->dataType()) != 0)
        return fail(std::string("the sample types differ (") + dataType() + " vs " +
                    target->dataType() + ")");
    InPortBase* const local = target->localPort();
    // A refused target goes after the mutex is released (a remote one joins
    // its sender when destroyed): the caller's copy is the last one. So do
    // removed targets that no delivery can still be in.
    std::vector<std::shared_ptr<detail::ConnectionTargetBase>> doomed;
    std::lock_guard<std::mutex> registry(registryMutex());
    collectRetiredLocked(doomed);
    int free = -1;
    for (int i = 0; i < MAX_CONNECTIONS + MAX_SUBSCRIPTIONS; ++i) {
        const detail::ConnectionSlot& slot = m_slots[i];
        if (slot.inUse() && slot.owned->localPort() == local &&
            slot.owned->peer() == target->peer())
            return fail("already connected");
        // A reserved slot is empty but not free: the removal that cleared it still holds a pointer
        // to it and will reset its flag.
        if (free < 0 && i >= first && i < end && !slot.inUse() && !slot.reserved) free = i;
    }
    if (free < 0)
        return fail(std::string("too many ") + kind + " (" + std::to_string(end - first) + ")");
    detail::ConnectionSlot& slot = m_slots[free];
    slot.owned = std::move(target);
    // Published after owned is set, so a writer that loads the pointer finds a target that the
    // slot already keeps alive.
    slot.target.store(slot.owned.get(), std::memory_order_seq_cst);
    // One past the highest slot used so far: filling slot 4 raises a 3 to 5. Clearing a slot does
    // not lower it.
    if (m_slotsInUse.load() < free + 1) m_slotsInUse.store(free + 1, std::memory_order_release);
    // Lets the in-port find this source again when it detaches.
    if (local) local->m_sources.push_back(this);
    return true;
}

// The caller holds the registry mutex. New writes no longer find the target, while its ownership
// moves to released, so that a write which loaded the pointer earlier can still use it. The slot
// stays reserved until the caller has waited for such writes.
void OutPortBase::clearSlotLocked(
    detail::ConnectionSlot& slot,
    std::vector<std::shared_ptr<detail::ConnectionTargetBase>>& released) {
    slot.target.store(nullptr, std::memory_order_seq_cst);
    released.push_back(std::move(slot.owned));
    slot.owned.reset();
    slot.reserved = true;
}

// Returns false when no slot matched, without waiting for any write.
template <class Match>
bool OutPortBase::removeMatching(Match match) {
    // Declared first, so that what the slots owned (a remote connection's
    // sender, joined on destruction) goes last, outside the mutex.
    std::vector<std::shared_ptr<detail::ConnectionTargetBase>> released;
    std::vector<detail::ConnectionSlot*> cleared;
    {
        std::lock_guard<std::mutex> registry(registryMutex());
        for (detail::ConnectionSlot& slot : m_slots) {
            if (!slot.inUse() || !match(*slot.owned)) continue;
            if (InPortBase* local = slot.owned->localPort()) {
                auto& sources = local->m_sources;
                for (auto it = sources.begin(); it != sources.end();)
                    it = (*it == this) ? sources.erase(it) : it + 1;
            }
            clearSlotLocked(slot, released);
            cleared.push_back(&slot);
        }
    }
    if (cleared.empty()) return false;
    // Must run without the registry mutex, for the same reason as the wait in detachAll.
    waitIdle();
    {
        std::lock_guard<std::mutex> registry(registryMutex());
        for (detail::ConnectionSlot* slot : cleared) slot->reserved = false;
    }
    release(released);
    return true;
}

// Outside any write, the targets are destroyed before this returns. Inside one (t_depth above 0),
// a delivery further up this thread's stack may still be using them, so they are retired with a
// snapshot of the thread's outermost write.
void OutPortBase::release(std::vector<std::shared_ptr<detail::ConnectionTargetBase>>& released) {
    std::vector<std::shared_ptr<detail::ConnectionTargetBase>> doomed;
    {
        std::lock_guard<std::mutex> registry(registryMutex());
        collectRetiredLocked(doomed);
        if (detail::t_depth > 0 && detail::t_record) {
            const detail::WriteRecord::Entry& outermost = detail::t_record->entries[0];
            const std::uint64_t token = outermost.token.load(std::memory_order_relaxed);
            const std::uint64_t nextSamples = outermost.nextSamples.load(std::memory_order_relaxed);
            for (auto& target : released)
                m_retired.push_back({std::move(target), &outermost, token, nextSamples});
            released.clear();
        }
    }
    released.clear();  // destroyed here, outside the mutex, with `doomed`
}

// Moves out the retired targets whose outermost write has ended or gone on since the snapshot. One
// retired at token 7 and nextSamples 2 stays while the entry has a key and still shows 7 and 2; a
// null key, another token or another nextSamples frees it. The caller holds the registry mutex and
// must let doomed go after releasing it.
void OutPortBase::collectRetiredLocked(
    std::vector<std::shared_ptr<detail::ConnectionTargetBase>>& doomed) {
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        const bool moved =
            it->outermost->key.load(std::memory_order_acquire) == nullptr ||
            it->outermost->token.load(std::memory_order_relaxed) != it->token ||
            it->outermost->nextSamples.load(std::memory_order_acquire) != it->nextSamples;
        if (!moved) {
            ++it;
            continue;
        }
        doomed.push_back(std::move(it->target));
        it = m_retired.erase(it);
    }
}

bool OutPortBase::disconnect(InPortBase& in) {
    return removeMatching(
        [&](const detail::ConnectionTargetBase& target) { return target.localPort() == &in; });
}

bool OutPortBase::disconnect(const std::string& peer) {
    return removeMatching(
        [&](const detail::ConnectionTargetBase& target) { return target.peer() == peer; });
}

void OutPortBase::disconnectAll() {
    removeMatching([](const detail::ConnectionTargetBase&) { return true; });
    // A removal begun by an in-port still refers to this port's slots.
    waitForRemovals();
}

// Drops the mutex between looks, because the removing thread needs it to reset the flags.
void OutPortBase::waitForRemovals() const {
    for (;;) {
        {
            std::lock_guard<std::mutex> registry(registryMutex());
            bool any = false;
            for (const detail::ConnectionSlot& slot : m_slots) any = any || slot.reserved;
            if (!any) return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Covers the subscription slots as well as the connection slots, as does connectionCount.
std::vector<ConnectionInfo> OutPortBase::connections() const {
    std::lock_guard<std::mutex> registry(registryMutex());
    std::vector<ConnectionInfo> list;
    for (const detail::ConnectionSlot& slot : m_slots)
        if (slot.inUse()) list.push_back(slot.owned->describe());
    return list;
}

int OutPortBase::connectionCount() const {
    std::lock_guard<std::mutex> registry(registryMutex());
    int n = 0;
    for (const detail::ConnectionSlot& slot : m_slots)
        if (slot.inUse()) ++n;
    return n;
}

void OutPortBase::waitIdle() const {
    detail::waitForWrites(m_guard, detail::WriteWait::CURRENT_SAMPLE);
}

}  // namespace RTC
