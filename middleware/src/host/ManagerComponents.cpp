// The Manager's factories and components: creation (name, initialisation at
// the configured rate, services offered), deletion, module loading, and the
// connections its ORB opens to in-ports of other processes.
#include <rtc/ExceptionWords.h>
#include <rtc/Printable.h>

#include <cstdio>

#include "host/ManagerImpl.h"
#include "transport/InPortServant.h"
#include "transport/RemoteConnection.h"

namespace RTC {

// Each in-port is offered too, at "<instance>.<port>" (its servant is created
// here and lives until withdrawn).
void Manager::Impl::offerServices(detail::HostedComponent& hosted) {
    // Without an open endpoint nothing is recorded in hosted.services, so the component still
    // works inside this process and a later withdrawal has nothing to do.
    if (!endpoint.isOpen()) return;
    try {
        for (CorbaPort* port : hosted.rtc->corbaPorts()) {
            for (const auto& provider : port->providers()) {
                const std::string key = hosted.rtc->instanceName() + "." + provider.instanceName;
                endpoint.offer(key, provider.servant);
                // Recorded only once offer() has returned, so a throw leaves in the list just the
                // keys that withdrawServices() has to take back.
                hosted.services.emplace_back(key, provider.servant);
            }
        }
        for (InPortBase* port : hosted.rtc->inPorts()) {
            auto servant = std::make_unique<detail::InPortServant>(*port);
            const std::string key = hosted.rtc->instanceName() + "." + port->name();
            endpoint.offer(key, servant.get());
            hosted.services.emplace_back(key, servant.get());
            hosted.inPortServants.push_back(std::move(servant));
        }
    } catch (const CORBA::Exception&) {
        withdrawServices(hosted);
        throw;
    }
}

// Withdraws every key before deleting the in-port servants: endpoint.withdraw() reads the
// servant's reference count while it waits, up to 30 s a key, for calls in flight. With the lists
// cleared, a second call does nothing.
void Manager::Impl::withdrawServices(detail::HostedComponent& hosted) {
    for (auto& service : hosted.services) endpoint.withdraw(service.first, service.second);
    hosted.services.clear();
    hosted.inPortServants.clear();
}

bool Manager::registerFactory(const Properties& profile, RtcNewFunc create, RtcDeleteFunc destroy) {
    return m_impl->registry.addFactory(profile, create, destroy);
}

RTObject_impl* Manager::createComponent(const char* implementation_id) {
    return createComponent(implementation_id, nullptr);
}

// Builds a component in steps: reserve a name, construct, initialise, offer its services, hand it
// to the registry. When a step reports failure the earlier ones are undone, the name last, so that
// it is not free while the old object still exists.
RTObject_impl* Manager::createComponent(const char* implementation_id, std::string* error) {
    // Counted in flight until it returns, so a shutdown waits for it.
    Impl::Work creation(*m_impl, Impl::Work::Change);
    if (!creation) return nullptr;  // shutting down: no failure to report
    const std::string id = implementation_id ? implementation_id : "";
    const char* program = m_impl->options.program.c_str();
    // Only reports and counts the failure; whatever was built must be undone before this is
    // called.
    auto fail = [&](const std::string& why) -> RTObject_impl* {
        // The id may come from a tool: its line on stderr stays one line.
        const std::string line = "cannot create '" + quotedInput(id) + "': " + printable(why);
        std::fprintf(stderr, "%s: %s\n", program, line.c_str());
        if (error) *error = line;
        m_impl->failedCreations.fetch_add(1);
        return nullptr;
    };
    std::string name, refusal;
    const detail::Factory* factory = m_impl->registry.reserve(id, name, &refusal);
    if (!factory) return fail(refusal);

    RTObject_impl* rtc = nullptr;
    try {
        rtc = factory->create(this);
    } catch (...) {
        // The factory gave back no pointer, so only the name has to be released.
        m_impl->registry.release(name);
        return fail("its constructor raised " + describeCurrentException());
    }
    if (!rtc) {
        m_impl->registry.release(name);
        return fail("its factory returned no component");
    }
    // Set before initialize(), so that the name and the profile are in place when the component's
    // own initialisation runs.
    rtc->setInstanceName(name);
    rtc->setProperties(factory->profile);
    ExecutionOptions ec;
    ec.rateHz = m_impl->options.rateHz;
    if (rtc->initialize(ec) != RTC_OK) {
        factory->destroy(rtc);
        m_impl->registry.release(name);
        return fail("onInitialize failed");
    }
    detail::HostedComponent hosted;
    hosted.name = name;
    hosted.rtc = rtc;
    hosted.factory = factory;
    try {
        // The component's port lists are read once, here: a port added later gets no key.
        m_impl->offerServices(hosted);
    } catch (const CORBA::Exception& e) {
        factory->destroy(rtc);
        m_impl->registry.release(name);
        return fail(std::string("cannot offer its services: ") + e._name());
    }
    {
        // Handed over unless a shutdown began meanwhile: the teardown (which
        // waits for this creation) would not see it, so it is deleted here.
        std::lock_guard<std::mutex> lock(m_impl->stateMutex);
        if (!m_impl->shutdownRequested) {
            // Still under stateMutex, so shutdown cannot be requested between the test and the
            // hand-over.
            m_impl->registry.complete(std::move(hosted));
            return rtc;
        }
    }
    // Reached with stateMutex released, since the withdrawal can wait for calls in flight.
    m_impl->withdrawServices(hosted);
    factory->destroy(rtc);
    m_impl->registry.release(name);
    return nullptr;
}

bool Manager::deleteComponent(const std::string& instanceName) {
    Impl::Work deletion(*m_impl, Impl::Work::Change);
    if (!deletion) return false;  // the teardown deletes it
    // Taken out of the registry before anything is torn down, so a lookup by name no longer finds
    // it meanwhile. An unknown name gives a null rtc.
    detail::HostedComponent hosted = m_impl->registry.take(instanceName);
    if (!hosted.rtc) return false;
    // Deactivated while its ports are still offered; the withdrawal then comes before destroy()
    // because the in-port servants refer to the component's ports.
    if (hosted.rtc->state() == LifeCycleState::Active) hosted.rtc->deactivate();
    m_impl->withdrawServices(hosted);
    hosted.factory->destroy(hosted.rtc);
    return true;
}

bool Manager::load(const std::string& module, std::string* error) {
    return m_impl->modules.load(module, m_impl->options.moduleDirs, this, error);
}

// The objects stay the manager's: deleteComponent() destroys them, so a caller must not use a
// pointer after that.
std::vector<RTObject_impl*> Manager::getComponents() const { return m_impl->registry.components(); }

RTObject_impl* Manager::getComponent(const std::string& instanceName) const {
    return m_impl->registry.find(instanceName);
}

std::vector<std::string> Manager::factoryIds() const { return m_impl->registry.factoryIds(); }

std::vector<std::string> Manager::loadedModules() const { return m_impl->modules.loaded(); }

bool Manager::connectRemote(OutPortBase& out, const std::string& url,
                            const ConnectionPolicy& policy, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = "cannot connect " + out.fullName() + " to " + quotedInput(url) + ": " + why;
        return false;
    };
    const std::string badPolicy = checkPolicy(policy);
    if (!badPolicy.empty()) return fail(badPolicy);
    CORBA::ORB_ptr orb = getORB();
    if (CORBA::is_nil(orb)) return fail("this process has no ORB yet");
    std::string why;
    std::shared_ptr<detail::ConnectionTargetBase> target =
        detail::openRemoteConnection(orb, url, policy, out.dataType(), &why);
    if (!target) return fail(why);
    // connect() gets the caller's error pointer itself, so its message does not pass through
    // fail() and gets no prefix there.
    return out.connect(std::move(target), error);
}

}  // namespace RTC
