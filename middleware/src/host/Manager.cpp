// The Manager itself: start-up from the command line, the ready line, the
// blocking run, and the shutdown sequence. Its parts are in ManagerImpl.h.
#include <rtc/ExceptionWords.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "host/ManagerImpl.h"

#ifndef RTC_DEFAULT_MODULE_DIR
#define RTC_DEFAULT_MODULE_DIR "."
#endif

namespace RTC {

namespace {
Manager* g_manager = nullptr;

// Operations in flight on this thread (they nest: a module's init function
// creates components during start-up).
int& workDepth() {
    thread_local int depth = 0;
    return depth;
}
}  // namespace

Manager::Impl::Work::Work(Impl& impl, Kind kind) : m_impl(impl), m_kind(kind) {
    std::lock_guard<std::mutex> lock(m_impl.stateMutex);
    if (m_impl.shutdownRequested) return;
    m_begun = true;
    ++m_impl.busy;
    if (m_kind == StartUp) ++m_impl.startUps;
    ++workDepth();
}

Manager::Impl::Work::~Work() {
    if (!m_begun) return;
    std::unique_lock<std::mutex> lock(m_impl.stateMutex);
    --m_impl.busy;
    if (m_kind == StartUp) --m_impl.startUps;
    --workDepth();
    m_impl.stateChanged.notify_all();
    if (workDepth() == 0 && (m_kind == StartUp || m_impl.deferredTeardown))
        m_impl.finishIfDue(lock, false);
}

bool Manager::Impl::isShuttingDown() {
    std::lock_guard<std::mutex> lock(stateMutex);
    return shutdownRequested;
}

void Manager::Impl::finishIfDue(std::unique_lock<std::mutex>& lock, bool asRunner) {
    if (!shutdownRequested || teardownState != Teardown::NotStarted) return;
    // Inside an operation the components are in use on this very thread.
    if (workDepth() > 0) {
        deferredTeardown = true;
        return;
    }
    // The thread in runManager(false), else the start-up's, tears down.
    if (!asRunner && (blockingRun || startUps > 0)) return;
    stateChanged.wait(lock, [&] { return busy == 0 || teardownState != Teardown::NotStarted; });
    if (teardownState != Teardown::NotStarted) return;
    teardownState = Teardown::Running;
    lock.unlock();
    teardown();
    lock.lock();
    teardownState = Teardown::Done;
    stateChanged.notify_all();
}

void Manager::Impl::shutdownLater() {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (!shutdownThread.joinable()) shutdownThread = std::thread([] { g_manager->shutdown(); });
}

void Manager::Impl::offerControl(Manager& manager) {
    control = detail::makeHostControl(manager, endpoint, [this] { shutdownLater(); });
    try {
        endpoint.offer("manager", control->servant());
    } catch (const CORBA::Exception& e) {
        std::fprintf(stderr, "%s: cannot offer the control object (%s)\n", options.program.c_str(),
                     e._name());
        std::exit(1);
    }
}

void Manager::Impl::teardown() {
    // 0. The control object: its subscriptions dropped (waking the pulls
    // that wait), then withdrawn once its calls in flight have finished.
    if (control) {
        control->close();
        endpoint.withdraw("manager", control->servant());
        control.reset();
    }
    std::vector<detail::HostedComponent> doomed = registry.takeAll();
    // 1. Execution contexts stopped (active components are deactivated first).
    for (auto& hosted : doomed) hosted.rtc->stopExecution();
    // 2. Service objects withdrawn once their calls in flight are done.
    for (auto& hosted : doomed) withdrawServices(hosted);
    // 3. Components deleted (finalize stops the context and runs onFinalize).
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) it->factory->destroy(it->rtc);
    // 4. ORB destroyed.
    endpoint.close();
    signals.stop();
}

Manager::Manager() : m_impl(std::make_unique<Impl>()) {}
Manager::~Manager() = default;

Manager* Manager::instance() { return g_manager; }

Manager* Manager::init(int argc, char** argv) {
    if (g_manager) return g_manager;
    ManagerOptions options;
    std::string error;
    bool help = false;
    if (!parseManagerOptions(argc, argv, options, &error, &help)) {
        std::fprintf(stderr, "%s: %s\n", options.program.c_str(), error.c_str());
        std::exit(2);
    }
    if (help) {
        std::printf("usage: %s [options]\n%s", options.program.c_str(), managerUsage());
        std::exit(0);
    }
    for (const auto& w : options.warnings)
        std::fprintf(stderr, "%s: %s\n", options.program.c_str(), w.c_str());
    if (options.moduleDirs.empty()) options.moduleDirs.push_back(RTC_DEFAULT_MODULE_DIR);

    static Manager manager;
    g_manager = &manager;
    Impl& impl = *manager.m_impl;
    impl.options = options;
    // A signal from here on only asks for shutdown; the ORB is set up first.
    Impl::Work startUp(impl, Impl::Work::StartUp);
    // The first signal goes to the program's handler if it set one; a second
    // one (or the first, with none set) shuts down.
    impl.signals.start([&impl](int sig) {
        std::function<void(int)> handler;
        {
            std::lock_guard<std::mutex> lock(impl.stateMutex);
            if (!impl.signalHandled) handler = impl.signalHandler;
            impl.signalHandled = true;
        }
        if (handler) {
            handler(sig);
            return true;
        }
        g_manager->shutdown();
        return false;
    });
    const int port = options.port >= 0 ? options.port : defaultPort();
    const bool tls = !options.keys.empty();
    try {
        if (tls) useTlsKeys(options.keys);
        detail::ConnectionLimits limits;
        limits.requestDeadline = std::chrono::milliseconds(options.requestDeadlineMs);
        limits.maxPeerConnections = options.maxPeerConnections;
        impl.endpoint.open(options.program, options.orbArgs, options.host, port, tls, limits);
    } catch (const CORBA::Exception& e) {
        std::fprintf(stderr, "%s: cannot listen on %s:%d (%s)\n", options.program.c_str(),
                     options.host.c_str(), port, e._name());
        std::exit(1);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s: %s\n", options.program.c_str(), e.what());
        std::exit(2);
    }
    impl.offerControl(manager);
    return g_manager;
}

void Manager::setModuleInitProc(ModuleInitProc proc) { m_impl->initProc = proc; }

void Manager::setSignalHandler(std::function<void(int)> handler) {
    std::lock_guard<std::mutex> lock(m_impl->stateMutex);
    m_impl->signalHandler = std::move(handler);
}

bool Manager::startComponents() {
    // Each step begins only if no shutdown has been asked for; one that has
    // begun is finished, and then start-up stops quietly.
    Impl::Work startUp(*m_impl, Impl::Work::StartUp);
    if (!startUp) return false;
    const char* program = m_impl->options.program.c_str();
    bool ok = true;
    if (m_impl->initProc) {
        const int failedBefore = m_impl->failedCreations.load();
        try {
            m_impl->initProc(this);
        } catch (...) {
            std::fprintf(stderr, "%s: module init failed: %s\n", program,
                         describeCurrentException().c_str());
            ok = false;
        }
        if (m_impl->failedCreations.load() != failedBefore) ok = false;
    }
    for (const auto& module : m_impl->options.loads) {
        if (m_impl->isShuttingDown()) return false;
        std::string error;
        if (!load(module, &error)) {
            // On its own stderr a host names the folders it looked in.
            std::string folders;
            for (const auto& dir : m_impl->options.moduleDirs)
                folders += (folders.empty() ? "" : ", ") + dir;
            std::fprintf(stderr, "%s: %s (looked in %s)\n", program, error.c_str(),
                         folders.empty() ? "none" : folders.c_str());
            ok = false;
        }
    }
    for (const auto& id : m_impl->options.creates) {
        if (m_impl->isShuttingDown()) return false;
        if (!createComponent(id.c_str())) ok = false;
    }
    // The teardown waits for start-up, so the components stay while it runs.
    if (m_impl->options.activate) {
        for (RTObject_impl* rtc : getComponents()) {
            if (m_impl->isShuttingDown()) return false;
            if (rtc->activate() != RTC_OK) {
                std::fprintf(stderr, "%s: cannot activate %s\n", program,
                             rtc->instanceName().c_str());
                ok = false;
            }
        }
    }
    return ok && !m_impl->isShuttingDown();
}

bool Manager::announceReady() {
    // Under the state lock: a shutdown asked for before the line is out
    // keeps it from being printed, and one asked for later waits for it.
    std::lock_guard<std::mutex> lock(m_impl->stateMutex);
    if (m_impl->shutdownRequested) return false;
    std::string names;
    for (RTObject_impl* rtc : m_impl->registry.components())
        names += (names.empty() ? "" : " ") + rtc->instanceName();
    const ManagerOptions& options = m_impl->options;
    const char* security = !options.keys.empty() ? "TLS as " : options.insecure ? "insecure: " : "";
    const std::string who = !options.keys.empty() ? options.keys.name + "; "
                            : options.insecure    ? "plain TCP without keys; "
                                                  : "";
    std::printf("%s: ready at %s (%s%s%scomponents: %s)\n", options.program.c_str(),
                endpointUrl().c_str(), security, who.c_str(),
                m_impl->endpoint.allInterfaces() ? "listening on all interfaces; " : "",
                names.empty() ? "none" : names.c_str());
    std::fflush(stdout);
    return true;
}

bool Manager::activateManager() { return startComponents() && announceReady(); }

void Manager::runManager(bool no_block) {
    if (no_block) return;
    std::unique_lock<std::mutex> lock(m_impl->stateMutex);
    m_impl->blockingRun = true;
    m_impl->stateChanged.wait(lock, [&] { return m_impl->shutdownRequested; });
    m_impl->finishIfDue(lock, true);
    // Torn down here or by the thread that got there first.
    m_impl->stateChanged.wait(lock, [&] { return m_impl->teardownState == Impl::Teardown::Done; });
    m_impl->blockingRun = false;
    std::thread asker = std::move(m_impl->shutdownThread);
    lock.unlock();
    m_impl->signals.stop();  // joins the signal thread if it tore down itself
    if (asker.joinable()) asker.join();
}

void Manager::shutdown() {
    std::unique_lock<std::mutex> lock(m_impl->stateMutex);
    if (!m_impl->shutdownRequested) {
        m_impl->shutdownRequested = true;
        m_impl->stateChanged.notify_all();
    }
    m_impl->finishIfDue(lock, false);
}

bool Manager::isShuttingDown() const { return m_impl->isShuttingDown(); }

CORBA::ORB_ptr Manager::getORB() { return m_impl->endpoint.orb(); }

std::string Manager::endpointUrl() const {
    const std::string& advertised = m_impl->endpoint.host();
    return "corbaloc::" + (advertised.empty() ? m_impl->options.host : advertised) + ":" +
           std::to_string(m_impl->endpoint.port());
}

std::string Manager::serviceUrl(const std::string& instance, const std::string& name) const {
    return endpointUrl() + "/" + instance + "." + name;
}

const ManagerOptions& Manager::options() const { return m_impl->options; }

}  // namespace RTC
