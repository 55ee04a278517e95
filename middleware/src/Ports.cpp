#include <rtc/PortBase.h>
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

namespace detail {

thread_local const void* t_chain[MAX_DELIVERY_DEPTH];
thread_local int t_depth = 0;

int DeliveryScope::countOnThisThread(const void* port) {
    int n = 0;
    for (int i = 0; i < t_depth; ++i)
        if (t_chain[i] == port) ++n;
    return n;
}

template <>
TimedDoubleSeq& snapshot<TimedDoubleSeq>(int depth) {
    static thread_local TimedDoubleSeq samples[MAX_DELIVERY_DEPTH];
    return samples[depth];
}

template <>
TimedLong& snapshot<TimedLong>(int depth) {
    static thread_local TimedLong samples[MAX_DELIVERY_DEPTH];
    return samples[depth];
}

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
    }
    return "unknown";
}

InPortBase::~InPortBase() { detachAll(); }

void InPortBase::detachAll() {
    std::lock_guard<std::mutex> registry(registryMutex());
    for (OutPortBase* source : m_sources) source->detachLocked(*this);
    m_sources.clear();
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
    for (int i = 0; i < MAX_CONNECTIONS; ++i) {
        if (m_slots[i].local == &in) return fail("already connected");
        if (free < 0 && !m_slots[i].local && !m_slots[i].owned) free = i;
    }
    if (free < 0) return fail("too many connections (" + std::to_string(MAX_CONNECTIONS) + ")");
    Slot& slot = m_slots[free];
    slot.local = &in;
    slot.peer = in.fullName();
    slot.delivered.store(0);
    slot.failed.store(0);
    {
        std::lock_guard<SpinLock> hold(slot.errorLock);
        slot.lastError.clear();
    }
    slot.target.store(in.target(), std::memory_order_release);
    if (m_slotsInUse.load() < free + 1) m_slotsInUse.store(free + 1, std::memory_order_release);
    in.m_sources.push_back(this);
    return true;
}

bool OutPortBase::disconnect(InPortBase& in) {
    std::lock_guard<std::mutex> registry(registryMutex());
    bool found = false;
    for (auto it = in.m_sources.begin(); it != in.m_sources.end();) {
        if (*it == this) {
            it = in.m_sources.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    if (found) detachLocked(in);
    return found;
}

void OutPortBase::disconnectAll() {
    std::lock_guard<std::mutex> registry(registryMutex());
    for (Slot& slot : m_slots) {
        if (slot.local) {
            auto& sources = slot.local->m_sources;
            for (auto it = sources.begin(); it != sources.end();)
                it = (*it == this) ? sources.erase(it) : it + 1;
        }
        if (slot.local || slot.owned) {
            slot.target.store(nullptr, std::memory_order_release);
            waitIdle();
            releaseSlotLocked(slot);
        }
    }
}

void OutPortBase::detachLocked(InPortBase& in) {
    for (Slot& slot : m_slots) {
        if (slot.local != &in) continue;
        slot.target.store(nullptr, std::memory_order_release);
        waitIdle();
        releaseSlotLocked(slot);
    }
}

void OutPortBase::releaseSlotLocked(Slot& slot) {
    slot.local = nullptr;
    slot.owned.reset();
    slot.peer.clear();
}

std::vector<ConnectionInfo> OutPortBase::connections() const {
    std::lock_guard<std::mutex> registry(registryMutex());
    std::vector<ConnectionInfo> list;
    for (const Slot& slot : m_slots) {
        if (!slot.local && !slot.owned) continue;
        ConnectionInfo info;
        info.peer = slot.peer;
        info.delivered = slot.delivered.load();
        info.failed = slot.failed.load();
        {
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

void OutPortBase::waitIdle() const {
    const int own = detail::DeliveryScope::countOnThisThread(this);
    while (m_writers.load(std::memory_order_acquire) > own)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

}  // namespace RTC
