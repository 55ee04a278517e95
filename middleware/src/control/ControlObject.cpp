// The operations of the host's control object (see ControlObject.h).
#include "control/ControlObject.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>
#include <sstream>

#include <rtc/CallerIdentity.h>
#include <rtc/Printable.h>

#include "control/ControlNames.h"
#include "transport/CallerIdentity.h"

namespace RTC {
namespace detail {

namespace {

// The names in a reason are the caller's and may hold any bytes: the
// sentence is sent with its control characters escaped.
[[noreturn]] void refuse(const std::string& reason) {
    throw ControlError(printable(reason).c_str());
}

// A name the caller gave: at most its first bytes (rtc/Printable.h).
std::string quoted(const std::string& name) { return "\"" + quotedInput(name) + "\""; }

// Why a lifecycle operation was refused, in words.
std::string refusal(const char* verb, RTObject_impl& rtc, ReturnCode_t rc) {
    // Built after the operation has returned, so rtc.state() gives the state the component was
    // left in, not the one it had when the call came.
    const std::string what = std::string("cannot ") + verb + " " + rtc.instanceName() + ": ";
    switch (rc) {
        case PRECONDITION_NOT_MET:
            return what + "it is " + toString(rtc.state());
        case RTC_ERROR:
            return what + "a callback failed, and it is now " + toString(rtc.state());
        default:
            return what + toString(rc);
    }
}

// Turns a lifecycle return code into the exception the remote caller sees. Operations pass the
// call itself as `rc`, so it has finished before any text is made.
void check(const char* verb, RTObject_impl& rtc, ReturnCode_t rc) {
    if (rc != RTC_OK) refuse(refusal(verb, rtc, rc));
}

// Stream formatting keeps six significant digits and drops trailing zeros: 0.5 gives "0.5" and
// 1000 gives "1000", where std::to_string would give "1000.000000".
std::string formatRate(double hz) {
    std::ostringstream out;
    out << hz;
    return out.str();
}

// Assigning a const char* to a CORBA string member copies the text, so the returned state does not
// depend on `info` once this returns.
ConnectionState describe(const ConnectionInfo& info) {
    ConnectionState state;
    state.peer = info.peer.c_str();
    state.remote = info.remote;
    state.policy = info.policy.c_str();
    state.delivered = info.delivered;
    state.failed = info.failed;
    state.dropped = info.dropped;
    state.rate_hz = info.rateHz;
    state.stamped = info.stamped;
    state.last_age_s = info.lastAgeS;
    state.last_error = info.lastError.c_str();
    return state;
}

// A port's name, direction and type, with every counter at zero.
PortState portState(const PortBase& port, PortDirection direction, const char* dataType) {
    PortState state;
    state.name = port.name().c_str();
    state.direction = direction;
    state.data_type = dataType;
    // IDL structs leave their numeric members uninitialized. Each describe() below fills in only
    // the counters of its own direction, so the others must be zeroed here or they would be sent
    // as garbage.
    state.accepted = state.refused = state.stale = state.late = 0;
    state.refused_writes = state.dropped = state.non_finite_writes = state.time_base_restarts = 0;
    return state;
}

PortState describe(const InPortBase& port) {
    PortState state = portState(port, PORT_IN, port.dataType());
    state.accepted = port.accepted();
    state.refused = port.refused();
    state.stale = port.staleDropped();
    state.late = port.lateDropped();
    return state;
}

PortState describe(const OutPortBase& port) {
    PortState state = portState(port, PORT_OUT, port.dataType());
    state.refused_writes = port.refusedWrites();
    state.dropped = port.droppedSamples();
    state.non_finite_writes = port.nonFiniteWrites();
    state.time_base_restarts = port.timeBaseRestarts();
    const std::vector<ConnectionInfo> connections = port.connections();
    // The sequence must have its full length before the loop, since indexing does not grow it.
    state.connections.length(static_cast<CORBA::ULong>(connections.size()));
    for (CORBA::ULong i = 0; i < connections.size(); ++i)
        state.connections[i] = describe(connections[i]);
    return state;
}

// 64 random bits in hex: two starts of a host never share one in practice.
std::string randomStartId() {
    std::random_device device;
    // A default-constructed distribution covers the whole range of the type, so all 64 bits vary
    // even though random_device yields 32 bits at a time.
    std::uniform_int_distribution<unsigned long long> bits;
    // Sixteen hex digits and the terminating null. The format pads with zeros, so the id has the
    // same length whatever its value.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", bits(device));
    return text;
}

// Fills `to` from index `at` on and leaves `at` behind the last entry, so two calls in a row put
// in-ports and out-ports side by side: with two in-ports, the first out-port lands at index 2. The
// caller must have set the length for both. The pointer type in `ports` picks the describe()
// overload.
template <class T>
void append(CORBA::ULong& at, PortStateSeq& to, const T& ports) {
    for (const auto* port : ports) to[at++] = describe(*port);
}

}  // namespace

// The start id is drawn once here, so start_id() gives the same answer for as long as this object
// lives.
ControlObject::ControlObject(Manager& manager, OrbEndpoint& endpoint,
                             std::function<void()> shutdownLater)
    : m_manager(manager),
      m_endpoint(endpoint),
      m_shutdownLater(std::move(shutdownLater)),
      m_startId(randomStartId()) {}

std::unique_ptr<HostControl> makeHostControl(Manager& manager, OrbEndpoint& endpoint,
                                             std::function<void()> shutdownLater) {
    return std::make_unique<ControlObject>(manager, endpoint, std::move(shutdownLater));
}

// The ORB frees a returned string after sending it, so this and the three operations below hand
// out a fresh copy, never a pointer into a member or a temporary.
char* ControlObject::interface_id() { return CORBA::string_dup(RTC::Control::_PD_repoId); }

char* ControlObject::host_name() { return CORBA::string_dup(m_manager.options().program.c_str()); }

char* ControlObject::url() { return CORBA::string_dup(m_manager.endpointUrl().c_str()); }

char* ControlObject::start_id() { return CORBA::string_dup(m_startId.c_str()); }

// refuse() throws, so the pointer is non-null past the check. Callers hold m_components while they
// use the reference: delete_component() takes that lock exclusively, which keeps the component
// from being deleted through it meanwhile.
RTObject_impl& ControlObject::component(const std::string& instance) const {
    RTObject_impl* rtc = m_manager.getComponent(instance);
    if (!rtc) refuse("unknown component " + quoted(instance));
    return *rtc;
}

// Fills `parts` before looking up the component, so a caller can go on to use parts.port. A
// malformed name and an unknown component get different reasons.
RTObject_impl& ControlObject::owner(const std::string& name, PortName& parts) const {
    if (!splitPortName(name, parts)) refuse(quoted(name) + " is not a port name (instance.port)");
    return component(parts.instance);
}

OutPortBase& ControlObject::outPort(const std::string& name) const {
    PortName parts;
    // owner() is evaluated before the argument parts.port (guaranteed since C++17), so the port
    // name is already filled in when findOutPort() reads it.
    OutPortBase* port = owner(name, parts).findOutPort(parts.port);
    if (!port) refuse("unknown out-port " + quoted(name));
    return *port;
}

InPortBase& ControlObject::inPort(const std::string& name) const {
    PortName parts;
    InPortBase* port = owner(name, parts).findInPort(parts.port);
    if (!port) refuse("unknown in-port " + quoted(name));
    return *port;
}

// Null means only that the in-port belongs to another process. A local name that does not exist is
// refused by inPort() instead, so callers may take null as the sign to go the remote way. This
// host's own URL is reduced to its key and looked up like a plain name.
InPortBase* ControlObject::localInPort(const std::string& name) const {
    if (!isUrl(name)) return &inPort(name);
    std::string key;
    if (isOwnUrl(name, m_manager.endpointUrl(), &key)) return &inPort(key);
    return nullptr;
}

ComponentStateSeq* ControlObject::list() {
    // Held shared for the whole walk: the component pointers below must outlive it, while other
    // operations that only share the lock can still run.
    std::shared_lock<std::shared_mutex> lock(m_components);
    // The _var frees the half-built list if anything below throws; _retn() at the end passes
    // ownership to the ORB.
    ComponentStateSeq_var result = new ComponentStateSeq;
    const std::vector<RTObject_impl*> components = m_manager.getComponents();
    result->length(static_cast<CORBA::ULong>(components.size()));
    for (CORBA::ULong i = 0; i < components.size(); ++i) {
        RTObject_impl& rtc = *components[i];
        ComponentState& state = result[i];
        state.name = rtc.instanceName().c_str();
        state.type = rtc.properties().getProperty("implementation_id").c_str();
        state.state = toString(rtc.state());
        state.rate_hz = rtc.rate();
        state.measured_hz = rtc.measuredRate();
        state.ports.length(static_cast<CORBA::ULong>(rtc.inPorts().size() + rtc.outPorts().size()));
        CORBA::ULong at = 0;
        append(at, state.ports, rtc.inPorts());
        append(at, state.ports, rtc.outPorts());
        for (const CorbaPort* port : rtc.corbaPorts()) {
            for (const auto& provider : port->providers()) {
                ServiceState service;
                service.name = provider.instanceName.c_str();
                service.type = provider.typeName.c_str();
                service.url =
                    m_manager.serviceUrl(rtc.instanceName(), provider.instanceName).c_str();
                // The number of services is not known beforehand, since each port may have several
                // providers, so the sequence grows by one for each. Ports, by contrast, are
                // counted first and sized once.
                const CORBA::ULong n = state.services.length();
                state.services.length(n + 1);
                state.services[n] = service;
            }
        }
    }
    return result._retn();
}

// Takes no lock on m_components: the ids are the manager's own copy in a local vector, and no
// component is touched.
StringSeq* ControlObject::factories() {
    const std::vector<std::string> ids = m_manager.factoryIds();
    StringSeq_var result = new StringSeq;
    result->length(static_cast<CORBA::ULong>(ids.size()));
    for (CORBA::ULong i = 0; i < ids.size(); ++i) result[i] = ids[i].c_str();
    return result._retn();
}

StringSeq* ControlObject::modules() {
    const std::vector<std::string> names = m_manager.loadedModules();
    StringSeq_var result = new StringSeq;
    result->length(static_cast<CORBA::ULong>(names.size()));
    for (CORBA::ULong i = 0; i < names.size(); ++i) result[i] = names[i].c_str();
    return result._retn();
}

void ControlObject::load(const char* module_name) {
    const std::string name = module_name;
    // A remote tool names a module; it never points the host at a file.
    if (!isModuleName(name))
        refuse("cannot load " + quoted(name) +
               ": only a module name (letters, digits, underscores) from the host's module "
               "directories may be loaded remotely");
    // Filled in by the manager when loading fails and passed on as the reason.
    std::string error;
    if (!m_manager.load(name, &error)) refuse(error);
}

char* ControlObject::create(const char* implementation_id) {
    // Shared, and held to the end, so a delete_component() call cannot remove the new component
    // before it is activated and its name is copied.
    std::shared_lock<std::shared_mutex> lock(m_components);
    std::string error;
    RTObject_impl* rtc = nullptr;
    {
        // One creation at a time, so the count cannot be passed by two.
        std::lock_guard<std::mutex> creating(m_creating);
        // The check and the creation must stay under the same m_creating lock. With one place
        // left, two callers could otherwise both see MAX_COMPONENTS - 1 and both create. The lock
        // is released before activation, so a slow activation does not hold up other creations.
        if (m_manager.getComponents().size() >= MAX_COMPONENTS)
            refuse("cannot create " + quoted(implementation_id) + ": this host has " +
                   std::to_string(MAX_COMPONENTS) + " components, the most it takes");
        rtc = m_manager.createComponent(implementation_id, &error);
    }
    // A null result without a reason is reported as the host shutting down; otherwise the
    // manager's own reason is passed on.
    if (!rtc)
        refuse(error.empty() ? std::string("cannot create ") + quoted(implementation_id) +
                                   ": the host is shutting down"
                             : error);
    // Like the components of the command line: active only if the host was
    // started with --activate.
    if (m_manager.options().activate) check("activate", *rtc, rtc->activate());
    return CORBA::string_dup(rtc->instanceName().c_str());
}

void ControlObject::delete_component(const char* instance) {
    // Exclusive, so it waits until the operations that share the lock are done with their
    // component and port references, and keeps new ones out until the component is gone.
    std::unique_lock<std::shared_mutex> lock(m_components);
    // Called only for its refusal: an unknown name must stop here, before any subscription is
    // dropped.
    component(instance);
    // Subscriptions are attached to the component's out-ports, so they go first, while those ports
    // still exist.
    m_subscriptions.dropComponent(instance);
    if (!m_manager.deleteComponent(instance))
        refuse(std::string("cannot delete ") + quotedInput(instance) +
               ": the host is shutting down");
}

// Another host's in-port is named by that host's own URL, so one in-port
// reached by a name and by an address is one peer: a second connection to it
// from the same out-port is refused as the same end.
void ControlObject::connect(const char* out_port, const char* in_port,
                            const ConnectionPolicy& policy) {
    // Stays held while the other host is asked for its identity below, so a delete_component() may
    // have to wait for that answer.
    std::shared_lock<std::shared_mutex> lock(m_components);
    // Looked up first, so that a wrong out-port name is refused without contacting another host.
    OutPortBase& out = outPort(out_port);
    const ConnectionPolicy full = withDefaults(policy);
    // Caps only the identity query, which runs under the lock. The connection itself gets `full`
    // with the time-out as the caller set it, so any limit on that is applied further down.
    const unsigned long askWithin = std::min<unsigned long>(full.timeout_ms, MAX_TIMEOUT_MS);
    std::string key;
    const bool elsewhere = isUrl(in_port) && !isOwnUrl(in_port, m_manager.endpointUrl(), &key);
    const std::string peer =
        elsewhere ? peerIdentityUrl(m_manager.getORB(), in_port, askWithin) : std::string(in_port);
    std::string error;
    bool connected;
    // A connection in this process delivers on the writer's thread: it keeps
    // the policy but has no queue or time-out to apply it to.
    if (InPortBase* in = localInPort(peer))
        connected = out.connect(*in, full, &error);
    else
        connected = m_manager.connectRemote(out, peer, full, &error);
    if (!connected) refuse(error);
}

void ControlObject::disconnect(const char* out_port, const char* in_port) {
    std::shared_lock<std::shared_mutex> lock(m_components);
    OutPortBase& out = outPort(out_port);
    // Removes the connection to one spelling of the peer: by in-port object if it is local, by URL
    // if not. False means there was no such connection; an unknown local name is refused at once.
    auto remove = [&](const std::string& peer) {
        InPortBase* in = localInPort(peer);
        return in ? out.disconnect(*in) : out.disconnect(peer);
    };
    // The name as given comes first, since it needs no network call. This way a connection stored
    // under that very URL can be removed even when its host no longer answers.
    if (remove(in_port)) return;
    std::string key;
    if (isUrl(in_port) && !isOwnUrl(in_port, m_manager.endpointUrl(), &key)) {
        // connect() stores a remote peer under its identity URL, so an address that differs from
        // it has to be resolved the same way. No policy comes with this call, hence the default
        // time-out.
        const std::string peer =
            peerIdentityUrl(m_manager.getORB(), in_port, defaultConnectionPolicy().timeout_ms);
        // If the identity is the same text that was just tried, a second try could not find
        // anything new.
        if (peer != in_port && remove(peer)) return;
    }
    refuse(quotedInput(out_port) + " is not connected to " + quotedInput(in_port));
}

void ControlObject::activate(const char* instance) {
    // Shared is enough, here and in the operations below: the lock protects the component's
    // existence, not its state, so lifecycle calls may run at the same time as each other.
    std::shared_lock<std::shared_mutex> lock(m_components);
    RTObject_impl& rtc = component(instance);
    check("activate", rtc, rtc.activate());
}

void ControlObject::deactivate(const char* instance) {
    std::shared_lock<std::shared_mutex> lock(m_components);
    RTObject_impl& rtc = component(instance);
    check("deactivate", rtc, rtc.deactivate());
}

void ControlObject::reset(const char* instance) {
    std::shared_lock<std::shared_mutex> lock(m_components);
    RTObject_impl& rtc = component(instance);
    check("reset", rtc, rtc.reset());
}

void ControlObject::set_rate(const char* instance, CORBA::Double hz) {
    std::shared_lock<std::shared_mutex> lock(m_components);
    RTObject_impl& rtc = component(instance);
    // Checked ahead of setRate() so that the reason can name the allowed range; the return code of
    // setRate() is still checked for other refusals.
    if (!isValidRate(hz))
        refuse("rate " + formatRate(hz) + " Hz is outside " + formatRate(MIN_RATE_HZ) + ".." +
               formatRate(MAX_RATE_HZ) + " Hz");
    check("set the rate of", rtc, rtc.setRate(hz));
}

// Checks that a provider of that name exists before making a reference, so an unknown service is
// refused here. The reference is made for the key "<instance>.<service>", e.g. "arm0.gripper". No
// return follows the last line because refuse() never returns.
CORBA::Object_ptr ControlObject::service(const char* instance, const char* name) {
    std::shared_lock<std::shared_mutex> lock(m_components);
    RTObject_impl& rtc = component(instance);
    for (const CorbaPort* port : rtc.corbaPorts())
        for (const auto& provider : port->providers())
            if (provider.instanceName == name)
                return m_endpoint.reference(rtc.instanceName() + "." + name);
    refuse(quotedInput(instance) + " has no service " + quoted(name));
}

CORBA::ULong ControlObject::subscribe(const char* out_port, CORBA::ULong depth) {
    std::shared_lock<std::shared_mutex> lock(m_components);
    OutPortBase& out = outPort(out_port);
    std::string error;
    // Id 0 is never a subscription: it marks a failure, with the reason in `error`.
    const CORBA::ULong id = m_subscriptions.subscribe(out, out_port, depth,
                                                      subscriptionClient(callerIdentity()), &error);
    if (!id) refuse(error);
    return id;
}

// Takes no lock on m_components: a pull may wait for samples, and holding the lock meanwhile would
// block delete_component() and, behind it, possibly the other operations.
PulledSampleSeq* ControlObject::pull(CORBA::ULong subscription, CORBA::ULong wait_ms,
                                     CORBA::ULongLong& dropped) {
    PulledSampleSeq_var samples = new PulledSampleSeq;
    // A local of the exact type pull() wants: std::uint64_t and CORBA::ULongLong can be distinct
    // types of the same size, whose pointers do not convert. `dropped` is set only on success.
    std::uint64_t lost = 0;
    std::string error;
    if (!m_subscriptions.pull(subscription, wait_ms, samples.inout(), &lost, &error)) refuse(error);
    dropped = lost;
    return samples._retn();
}

void ControlObject::unsubscribe(CORBA::ULong subscription) {
    m_subscriptions.unsubscribe(subscription);
}

// Runs the callback given at construction, on the thread of this call. It must not be empty:
// calling an empty std::function throws std::bad_function_call.
void ControlObject::shutdown() { m_shutdownLater(); }

RoleRefusalSeq* ControlObject::refusals() {
    RoleRefusalSeq_var result = new RoleRefusalSeq;
    const auto counts = roleRefusals();
    // The index into `counts` is the numeric value of the Role, so the two must stay in step.
    // Roles without refusals are left out: counts of 0, 3, 0 give a single entry, for role 1 with
    // 3 calls.
    for (std::size_t role = 0; role < counts.size(); ++role) {
        if (counts[role] == 0) continue;
        const CORBA::ULong n = result->length();
        result->length(n + 1);
        result[n].role = roleName(static_cast<Role>(role));
        result[n].calls = counts[role];
    }
    return result._retn();
}

}  // namespace detail
}  // namespace RTC
