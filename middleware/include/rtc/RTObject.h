// RTObject_impl / DataFlowComponentBase: the base of every component.
//
// Lifecycle: Created -> (initialize: onInitialize) -> Inactive
//   Inactive --activate: onActivated--> Active
//   Active   --deactivate: onDeactivated--> Inactive
//   Active: onExecute, then onStateUpdate, once per period
//   a callback that fails (returns other than RTC_OK, or throws) on the way:
//     onAborting, then Error: onError at once and then once per period
//   Error    --reset: onReset--> Inactive (reset is taken only in Error)
//   finalize: deactivates if active, stops the execution context, onFinalize.
//
// Each component has one execution context: a thread of its own that runs
// every lifecycle callback, one at a time, at the configured rate (default
// DEFAULT_RATE_HZ; initialize and setRate refuse a rate outside MIN_RATE_HZ
// to MAX_RATE_HZ with BAD_PARAMETER). activate/deactivate/reset/setRate hand
// their work to that thread and return once the callbacks have run. The thread sleeps while the
// component is inactive and between periods, so an idle component costs no
// CPU. In manual mode (tests, simulated time) there is no thread: the calls
// run on the caller's thread and tick() runs one period.
//
// Out-ports publish from the start of onActivated until onDeactivated (or,
// on a failure, onAborting and the first onError) has returned: the write
// callbacks see the component inactive before it stops publishing. deactivate
// returns only once no write() of this component is in flight on another
// thread, so after it has returned nothing more is published.
#pragma once

#include <rtc/ComponentMutex.h>
#include <rtc/CorbaPort.h>
#include <rtc/PortBase.h>
#include <rtc/Properties.h>
#include <rtc/ReturnCode.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace RTC {

class Manager;

constexpr double DEFAULT_RATE_HZ = 100.0;
// The rates an execution context takes. The period (1/rate) must fit the
// clock's 64-bit nanoseconds with room to spare: at MIN_RATE_HZ it is about
// 32 years; at MAX_RATE_HZ one microsecond.
constexpr double MIN_RATE_HZ = 1e-9;
constexpr double MAX_RATE_HZ = 1e6;
// False for a rate out of that range, NaN and infinities included.
inline bool isValidRate(double hz) { return hz >= MIN_RATE_HZ && hz <= MAX_RATE_HZ; }

struct ExecutionOptions {
    double rateHz = DEFAULT_RATE_HZ;
    bool manual = false;  // no thread: callbacks run on the caller's thread
};

enum class LifeCycleState { Created, Inactive, Active, Error, Finalized };
const char* toString(LifeCycleState state);

class RTObject_impl {
  public:
    explicit RTObject_impl(Manager* manager);
    virtual ~RTObject_impl();
    RTObject_impl(const RTObject_impl&) = delete;
    RTObject_impl& operator=(const RTObject_impl&) = delete;

    // The lifecycle callbacks; each default does nothing and returns RTC_OK.
    virtual ReturnCode_t onInitialize();
    virtual ReturnCode_t onFinalize();
    virtual ReturnCode_t onStartup(UniqueId ec_id);
    virtual ReturnCode_t onShutdown(UniqueId ec_id);
    virtual ReturnCode_t onActivated(UniqueId ec_id);
    virtual ReturnCode_t onDeactivated(UniqueId ec_id);
    virtual ReturnCode_t onExecute(UniqueId ec_id);
    virtual ReturnCode_t onAborting(UniqueId ec_id);
    virtual ReturnCode_t onError(UniqueId ec_id);
    virtual ReturnCode_t onReset(UniqueId ec_id);
    virtual ReturnCode_t onStateUpdate(UniqueId ec_id);
    virtual ReturnCode_t onRateChanged(UniqueId ec_id);

    // Ports join the component's profile. Names must be unique per kind.
    bool registerInPort(const char* name, InPortBase& port);
    bool registerOutPort(const char* name, OutPortBase& port);
    bool registerPort(CorbaPort& port);

    // Driven by the manager (or by a test).
    ReturnCode_t initialize(const ExecutionOptions& options = ExecutionOptions());
    ReturnCode_t activate();
    ReturnCode_t deactivate();
    ReturnCode_t reset();
    ReturnCode_t finalize();
    // Deactivates if active and stops the execution context (onShutdown);
    // the component stays until finalize. Part of the manager's shutdown.
    void stopExecution();
    ReturnCode_t setRate(double hz);
    void tick();  // manual mode: one period (onExecute or onError)

    LifeCycleState state() const;
    double rate() const;
    // The rate its execution context really runs at (executions per second
    // over about the last second); 0 while it does not execute.
    double measuredRate() const;
    bool publishing() const { return m_publishing.load(std::memory_order_seq_cst); }

    const std::string& instanceName() const { return m_instanceName; }
    void setInstanceName(const std::string& name) { m_instanceName = name; }
    const Properties& properties() const { return m_properties; }
    void setProperties(const Properties& properties) { m_properties = properties; }

    const std::vector<InPortBase*>& inPorts() const { return m_inPorts; }
    const std::vector<OutPortBase*>& outPorts() const { return m_outPorts; }
    const std::vector<CorbaPort*>& corbaPorts() const { return m_corbaPorts; }
    InPortBase* findInPort(const std::string& name) const;
    OutPortBase* findOutPort(const std::string& name) const;

    // The component's one lock (rule in rtc/RTC.h).
    ComponentMutex& mutex() { return m_mutex; }

  protected:
    Manager* m_pManager;

  private:
    class ExecutionContext;
    friend class ExecutionContext;

    std::string m_instanceName;
    Properties m_properties;
    std::vector<InPortBase*> m_inPorts;
    std::vector<OutPortBase*> m_outPorts;
    std::vector<CorbaPort*> m_corbaPorts;
    ComponentMutex m_mutex;
    std::atomic<bool> m_publishing{false};
    bool m_finalized = false;
    std::unique_ptr<ExecutionContext> m_ec;
};

class DataFlowComponentBase : public RTObject_impl {
  public:
    explicit DataFlowComponentBase(Manager* manager) : RTObject_impl(manager) {}
};

// Factory functions registered with the manager for a component class T.
using RtcNewFunc = RTObject_impl* (*)(Manager*);
using RtcDeleteFunc = void (*)(RTObject_impl*);

template <class T>
RTObject_impl* Create(Manager* manager) {
    return new T(manager);  // a throwing constructor releases the memory itself
}

// Finalizes the component (stopping its execution context before any part of
// it is destroyed), then destroys it. A null pointer is ignored.
template <class T>
void Delete(RTObject_impl* rtc) {
    if (!rtc) return;
    rtc->finalize();
    delete rtc;
}

}  // namespace RTC
