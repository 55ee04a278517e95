/*
 * Carries a component through its life cycle: it registers ports, creates the execution context
 * and passes state changes to it. The context, m_ec, also serves as the mark of an initialised
 * component: it exists from a successful initialize() until finalize(). Without it, the state
 * requests return PRECONDITION_NOT_MET. finalize() stops execution, cuts the connections, runs
 * onFinalize and drops the context, in that order, and must come before destruction.
 */
#include <rtc/RTObject.h>

#include <cstdio>

#include "ExecutionContext.h"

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

RTObject_impl::RTObject_impl(Manager* manager) : m_pManager(manager) {}

// The derived class is already destroyed here, so its onFinalize can no longer run; what is left
// is to stop the context before the members go.
RTObject_impl::~RTObject_impl() {
    if (m_ec) {
        std::fprintf(stderr, "rtc: %s destroyed without finalize\n", m_instanceName.c_str());
        m_ec->stop();
    }
}

// The default callbacks succeed and do nothing, so a component overrides just those it needs.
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

// Stores a pointer without taking ownership, so the port must stay alive until finalize() has
// disconnected it. `name` is used for the duplicate check; later lookups go by the port's own
// name(). In-ports and out-ports are checked separately, so one of each may share a name.
bool RTObject_impl::registerInPort(const char* name, InPortBase& port) {
    if (findInPort(name)) return false;
    port.setOwner(this);
    m_inPorts.push_back(&port);
    return true;
}

bool RTObject_impl::registerOutPort(const char* name, OutPortBase& port) {
    if (findOutPort(name)) return false;
    port.setOwner(this);
    // Gives the port the component's lock and publishing gate, which ties its writes to this
    // component's state.
    port.bindOwner(m_mutex, m_publishing);
    m_outPorts.push_back(&port);
    return true;
}

bool RTObject_impl::registerPort(CorbaPort& port) {
    for (CorbaPort* p : m_corbaPorts)
        if (p->name() == port.name()) return false;
    port.setOwner(this);
    m_corbaPorts.push_back(&port);
    return true;
}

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

ReturnCode_t RTObject_impl::initialize(const ExecutionOptions& options) {
    // Refuses a second initialisation and any use after finalize(). A failed onInitialize leaves
    // m_ec null, so the component stays Created and may be initialised again.
    if (m_ec || state() == LifeCycleState::Finalized) return PRECONDITION_NOT_MET;
    if (!isValidRate(options.rateHz)) return BAD_PARAMETER;
    ReturnCode_t rc;
    try {
        rc = onInitialize();
    } catch (...) {
        detail::reportCallbackFailure(*this, "onInitialize",
                                      "raised " + detail::describeCurrentException());
        return RTC_ERROR;
    }
    if (rc != RTC_OK) {
        detail::reportCallbackFailure(*this, "onInitialize",
                                      std::string("returned ") + toString(rc));
        return rc;
    }
    // Created after onInitialize has succeeded, so the context never exists for a component whose
    // set-up failed.
    m_ec = std::make_unique<ExecutionContext>(*this, options);
    return RTC_OK;
}

ReturnCode_t RTObject_impl::activate() {
    return m_ec ? m_ec->request(ExecutionContext::Command::Activate) : PRECONDITION_NOT_MET;
}
ReturnCode_t RTObject_impl::deactivate() {
    return m_ec ? m_ec->request(ExecutionContext::Command::Deactivate) : PRECONDITION_NOT_MET;
}
ReturnCode_t RTObject_impl::reset() {
    return m_ec ? m_ec->request(ExecutionContext::Command::Reset) : PRECONDITION_NOT_MET;
}
ReturnCode_t RTObject_impl::setRate(double hz) {
    // The rate is checked first, so a bad one gives BAD_PARAMETER even before initialize().
    if (!isValidRate(hz)) return BAD_PARAMETER;
    return m_ec ? m_ec->request(ExecutionContext::Command::SetRate, hz) : PRECONDITION_NOT_MET;
}

void RTObject_impl::tick() {
    if (m_ec) m_ec->tick();
}

LifeCycleState RTObject_impl::state() const {
    // Tested before m_ec, which is null again after finalize(); otherwise a finalized component
    // would report Created.
    if (m_finalized) return LifeCycleState::Finalized;
    return m_ec ? m_ec->state() : LifeCycleState::Created;
}

double RTObject_impl::rate() const { return m_ec ? m_ec->rate() : 0.0; }

// Stops the context but keeps the object, because finalize() uses m_ec to decide whether
// onFinalize is due. This can run twice, from the manager's teardown and then from finalize(), so
// stopping must remain repeatable.
void RTObject_impl::stopExecution() {
    if (!m_ec) return;
    if (m_ec->state() == LifeCycleState::Active) deactivate();
    m_ec->stop();
}

ReturnCode_t RTObject_impl::finalize() {
    if (m_finalized) return RTC_OK;
    stopExecution();
    // No sample may reach the component once its parts start to go.
    for (InPortBase* port : m_inPorts) port->disconnectSources();
    for (OutPortBase* port : m_outPorts) port->disconnectAll();
    ReturnCode_t rc = RTC_OK;
    // A component that was never initialised gets no onFinalize.
    if (m_ec) {
        try {
            rc = onFinalize();
        } catch (...) {
            detail::reportCallbackFailure(*this, "onFinalize",
                                          "raised " + detail::describeCurrentException());
            rc = RTC_ERROR;
        }
        // Dropped after the callback, so state() still answers from the context during onFinalize.
        // With m_ec null, the destructor has nothing to stop or report.
        m_ec.reset();
    }
    // Set even if onFinalize failed, so it is not run again: the first call returns the failure
    // and later ones return RTC_OK.
    m_finalized = true;
    return rc;
}

}  // namespace RTC
