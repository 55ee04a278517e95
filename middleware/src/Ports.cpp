/*
 * Connects out-ports to in-ports of the same process or to remote peers, and takes those
 * connections apart while other threads may be writing. An out-port has a fixed table of slots,
 * and a non-null target makes a slot live for writers. Tables and in-port source lists change
 * under one registry mutex. A removal clears the slot and marks it reserved under the mutex, waits
 * for writes in flight without it, then takes it again to free the slot. Until then the slot
 * cannot be reused and its out-port's destructor does not finish.
 */
#include <rtc/Clock.h>
#include <rtc/Manager.h>
#include <rtc/PortBase.h>
#include <rtc/RTObject.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "RemoteConnection.h"

namespace RTC {

namespace {
double seconds(const Time& t) { return t.sec + t.nsec * 1e-9; }

// Guards every connection table and every in-port's list of sources.
std::mutex& registryMutex() {
    // Built on first use, so ports constructed during static initialisation in other source files
    // can already lock it.
    static std::mutex mutex;
    return mutex;
}

}  // namespace

namespace detail {

// Call this only from inside a catch block: the bare `throw` ends the program when no exception is
// being handled. The handlers run from the most derived type to the most general, since a
// CORBA::Exception handler placed first would also take the system exceptions and lose their minor
// codes.
std::string describeCurrentException() {
    try {
        throw;
    } catch (const CORBA::BAD_PARAM& e) {
        const char* words = describeMinor(e.minor());
        if (words) return std::string("BAD_PARAM: ") + words;
        return "BAD_PARAM (minor " + std::to_string(e.minor()) + ")";
    } catch (const CORBA::SystemException& e) {
        return std::string(e._name()) + " (minor " + std::to_string(e.minor()) + ")";
    } catch (const CORBA::Exception& e) {
        return e._name();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace detail

PortBase::PortBase(const char* name) : m_name(name ? name : "") {}
PortBase::~PortBase() = default;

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
    // Reached only by a value outside the enumeration. With no default case, compilers can warn
    // when a new status is not handled above.
    return "unknown";
}

InPortBase::~InPortBase() { detachAll(); }

// The in-port's side of a removal: afterwards no slot points here and the writes announced before
// the wait have ended, so the port can be destroyed.
void InPortBase::detachAll() {
    std::vector<OutPortBase::Slot*> cleared;
    std::vector<const void*> keys;
    std::vector<std::shared_ptr<void>> released;
    {
        std::lock_guard<std::mutex> registry(registryMutex());
        for (OutPortBase* source : m_sources) {
            for (auto& slot : source->m_slots) {
                if (slot.local != this) continue;
                source->clearSlotLocked(slot, released);
                cleared.push_back(&slot);
            }
            // The address of the source's guard is the key under which its writes are announced.
            keys.push_back(&source->guard());
        }
        m_sources.clear();
    }
    // Waits without the registry mutex, because a write in flight may run a callback that connects
    // or disconnects a port and needs that mutex.
    for (const void* key : keys) detail::waitForWrites(key);
    std::lock_guard<std::mutex> registry(registryMutex());
    // This is the last use of the sources' slots. Once the flags are clear, an out-port blocked in
    // waitForRemovals() may go on to be destroyed.
    for (OutPortBase::Slot* slot : cleared) slot->reserved = false;
}

OutPortBase::~OutPortBase() { disconnectAll(); }

bool OutPortBase::connect(InPortBase& in, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "cannot connect " + fullName() + " to " + in.fullName() + ": " + why;
        return false;
    };
    std::lock_guard<std::mutex> registry(registryMutex());
    if (std::strcmp(dataType(), in.dataType()) != 0)
        return fail(std::string("the sample types differ (") + dataType() + " vs " + in.dataType() +
                    ")");
    int free = -1;
    // The scan goes on after the first free slot, because a later one may already hold this
    // in-port: with slot 0 free and the port in slot 1, the answer is still "already connected".
    for (int i = 0; i < MAX_CONNECTIONS; ++i) {
        const Slot& slot = m_slots[i];
        if (slot.local == &in) return fail("already connected");
        if (free < 0 && !slot.local && !slot.owned && !slot.reserved) free = i;
    }
    if (free < 0) return fail("too many connections (" + std::to_string(MAX_CONNECTIONS) + ")");
    Slot& slot = m_slots[free];
    slot.local = &in;
    slot.peer = in.fullName();
    // The slot may have served an earlier connection, so its statistics start afresh; -1 means no
    // sample has been delivered yet.
    slot.delivered.store(0);
    slot.failed.store(0);
    slot.lastStampNs.store(-1);
    {
        std::lock_guard<SpinLock> hold(slot.errorLock);
        slot.lastError.clear();
    }
    // Stored after the slot's other fields, since from here on writers can use the connection.
    slot.target.store(in.target(), std::memory_order_seq_cst);
    // One past the highest slot used so far: filling slot 2 raises it to 3. Removals do not lower
    // it, so slots below it may be empty.
    if (m_slotsInUse.load() < free + 1) m_slotsInUse.store(free + 1, std::memory_order_release);
    in.m_sources.push_back(this);
    return true;
}

// The caller holds the registry mutex and later sets `reserved` back to false, after waiting for
// writes in flight. Ownership of a remote connection moves to `released`, which the caller must
// keep until those writes have ended, as they may still be using it.
void OutPortBase::clearSlotLocked(Slot& slot, std::vector<std::shared_ptr<void>>& released) {
    slot.target.store(nullptr, std::memory_order_seq_cst);
    slot.local = nullptr;
    if (slot.owned) released.push_back(std::move(slot.owned));
    slot.owned.reset();
    slot.remote = nullptr;
    slot.peer.clear();
    slot.reserved = true;
}

bool OutPortBase::connectRemote(const std::string& url, const ConnectionPolicy& policy,
                                std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "cannot connect " + fullName() + " to " + url + ": " + why;
        return false;
    };
    const std::string badPolicy = checkPolicy(policy);
    if (!badPolicy.empty()) return fail(badPolicy);
    Manager* manager = Manager::instance();
    CORBA::ORB_ptr orb = manager ? manager->getORB() : CORBA::ORB::_nil();
    if (CORBA::is_nil(orb)) return fail("this process has no ORB (no manager)");
    // The peer is contacted before the registry mutex is taken; a connection
    // refused below is destroyed after the mutex is released.
    std::string why;
    std::shared_ptr<detail::RemoteConnection> remote =
        detail::openRemoteConnection(orb, url, policy, dataType(), &why);
    if (!remote) return fail(why);
    std::lock_guard<std::mutex> registry(registryMutex());
    int free = -1;
    for (int i = 0; i < MAX_CONNECTIONS; ++i) {
        const Slot& slot = m_slots[i];
        // Compares the URL as text, so the same peer written in another way counts as a different
        // connection.
        if (slot.remote && slot.peer == url) return fail("already connected");
        if (free < 0 && !slot.local && !slot.owned && !slot.reserved) free = i;
    }
    if (free < 0) return fail("too many connections (" + std::to_string(MAX_CONNECTIONS) + ")");
    Slot& slot = m_slots[free];
    slot.remote = remote.get();
    // The slot shares ownership, while `remote` and `target` are plain pointers that stay valid
    // only as long as `owned` is held.
    slot.owned = remote;
    slot.peer = url;
    slot.target.store(remote->target(), std::memory_order_seq_cst);
    if (m_slotsInUse.load() < free + 1) m_slotsInUse.store(free + 1, std::memory_order_release);
    return true;
}

// The out-port's side of a removal: clears the slots `match` accepts, waits, then frees them.
// Returns false when none matched.
template <class Match>
bool OutPortBase::removeMatching(Match match) {
    // Declared first, so that what the slots owned (a remote connection's
    // sender, joined on destruction) goes last, outside the mutex.
    std::vector<std::shared_ptr<void>> released;
    std::vector<Slot*> cleared;
    {
        std::lock_guard<std::mutex> registry(registryMutex());
        for (Slot& slot : m_slots) {
            // A slot that another thread is already removing has neither `local` nor `owned` set,
            // so it is not claimed twice.
            if ((!slot.local && !slot.owned) || !match(slot)) continue;
            if (slot.local) {
                auto& sources = slot.local->m_sources;
                for (auto it = sources.begin(); it != sources.end();)
                    it = (*it == this) ? sources.erase(it) : it + 1;
            }
            clearSlotLocked(slot, released);
            cleared.push_back(&slot);
        }
    }
    if (cleared.empty()) return false;
    // The mutex is free here, so callbacks within the awaited writes can still use the registry.
    waitIdle();
    std::lock_guard<std::mutex> registry(registryMutex());
    for (Slot* slot : cleared) slot->reserved = false;
    return true;
}

bool OutPortBase::disconnect(InPortBase& in) {
    return removeMatching([&](const Slot& slot) { return slot.local == &in; });
}

bool OutPortBase::disconnect(const std::string& peer) {
    return removeMatching([&](const Slot& slot) { return slot.peer == peer; });
}

void OutPortBase::disconnectAll() {
    removeMatching([](const Slot&) { return true; });
    // A removal begun by an in-port still refers to this port's slots.
    waitForRemovals();
}

// Polls every 50 microseconds or so. The mutex is released before each sleep, as the removing
// thread needs it to clear its flags.
void OutPortBase::waitForRemovals() const {
    for (;;) {
        {
            std::lock_guard<std::mutex> registry(registryMutex());
            bool any = false;
            for (const Slot& slot : m_slots) any = any || slot.reserved;
            if (!any) return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

std::vector<ConnectionInfo> OutPortBase::connections() const {
    std::lock_guard<std::mutex> registry(registryMutex());
    std::vector<ConnectionInfo> list;
    for (const Slot& slot : m_slots) {
        if (!slot.local && !slot.owned) continue;
        ConnectionInfo info;
        info.peer = slot.peer;
        // A remote connection keeps its own statistics; for a local one they are in the slot.
        // Writers are not stopped while these are read, so the counts may come from slightly
        // different moments.
        if (slot.remote) {
            info.remote = true;
            info.policy = describePolicy(slot.remote->policy());
            slot.remote->describe(info);
        } else {
            info.policy = "in process";
            info.delivered = slot.delivered.load();
            info.failed = slot.failed.load();
            const std::int64_t stamp = slot.lastStampNs.load(std::memory_order_relaxed);
            if (stamp >= 0) info.lastAgeS = seconds(monotonicClock().now()) - stamp * 1e-9;
            // The method is const but the lock must change. It keeps noteFailure() from rewriting
            // the string during the copy.
            std::lock_guard<SpinLock> hold(const_cast<SpinLock&>(slot.errorLock));
            info.lastError = slot.lastError;
        }
        list.push_back(info);
    }
    return list;
}

int OutPortBase::connectionCount() const {
    std::lock_guard<std::mutex> registry(registryMutex());
    int n = 0;
    for (const Slot& slot : m_slots)
        if (slot.local || slot.owned) ++n;
    return n;
}

void OutPortBase::noteFailure(Slot& slot, const char* what) {
    slot.failed.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<SpinLock> hold(slot.errorLock);
    slot.lastError = what;
}

// Writes are announced under the component's lock and not per port, so this also waits for writes
// through other out-ports bound to the same lock. The calling thread's own writes are not waited
// for, so a callback can disconnect without blocking on itself.
void OutPortBase::waitIdle() const { detail::waitForWrites(m_guard); }

}  // namespace RTC
