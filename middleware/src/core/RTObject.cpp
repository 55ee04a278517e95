// A component's parts that do not depend on how it is run: its default
// callbacks and its ports. Its construction and what goes through its
// execution context (start, lifecycle, finalize) are in
// host/ExecutionContext.cpp, which owns that context.
#include <rtc/RTObject.h>

namespace RTC {

const char* toString(LifeCycleState state) {
    switch (state) {
        case LifeCycleState::Created:
            return "created";
        case LifeCycleState::Inactive:
            return "inactive";
        case LifeCycleState::Active:
            return "active";
        case LifeCycleState::Error:
            return "error";
        case LifeCycleState::Finalized:
            return "finalized";
    }
    return "unknown";
}

// The default callbacks all report success, so a component overrides just the ones it needs.
ReturnCode_t RTObject_impl::onInitialize() { return RTC_OK; }
ReturnCode_t RTObject_impl::onFinalize() { return RTC_OK; }
ReturnCode_t RTObject_impl::onStartup(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onShutdown(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onActivated(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onDeactivated(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onExecute(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onAborting(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onError(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onReset(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onStateUpdate(UniqueId) { return RTC_OK; }
ReturnCode_t RTObject_impl::onRateChanged(UniqueId) { return RTC_OK; }

// name serves only the check for duplicates and must not be null, as it is converted to a
// std::string; later lookups go by the port's own name(). The component stores a plain pointer, so
// the port has to live as long as it can be looked up here.
bool RTObject_impl::registerInPort(const char* name, InPortBase& port) {
    if (findInPort(name)) return false;
    port.setOwner(this);
    m_inPorts.push_back(&port);
    return true;
}

// Checked against the out-ports alone, so an in-port may have the same name.
bool RTObject_impl::registerOutPort(const char* name, OutPortBase& port) {
    if (findOutPort(name)) return false;
    port.setOwner(this);
    // Out-ports also get the component's mutex and m_publishing, which registerInPort does not
    // hand over.
    port.bindOwner(m_mutex, m_publishing);
    m_outPorts.push_back(&port);
    return true;
}

// Compares the name with the other CORBA ports only, and leaves the port without this owner when
// it refuses it.
bool RTObject_impl::registerPort(CorbaPort& port) {
    for (CorbaPort* p : m_corbaPorts)
        if (p->name() == port.name()) return false;
    port.setOwner(this);
    m_corbaPorts.push_back(&port);
    return true;
}

// Names must match exactly, including case; null means there is no such port.
InPortBase* RTObject_impl::findInPort(const std::string& name) const {
    for (InPortBase* p : m_inPorts)
        if (p->name() == name) return p;
    return nullptr;
}

OutPortBase* RTObject_impl::findOutPort(const std::string& name) const {
    for (OutPortBase* p : m_outPorts)
        if (p->name() == name) return p;
    return nullptr;
}

}  // namespace RTC
