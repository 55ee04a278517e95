// The Manager itself: start-up from the command line, the ready line, the
// blocking run, and the shutdown sequence. Its parts are in ManagerImpl.h.
#include <cstdio>
#include <cstdlib>

#include "ManagerImpl.h"

#ifndef RTC_DEFAULT_MODULE_DIR
#define RTC_DEFAULT_MODULE_DIR "."
#endif

namespace RTC {

namespace {
// Null until init() has run, so callers of instance() must allow for null.
Manager* g_manager = nullptr;
}  // namespace

// Taking the whole list first leaves the registry empty while the steps run. Entries with a null
// rtc are unfinished reservations and are skipped. Contexts stop before services go, and deletion
// runs from the newest entry to the oldest.
void Manager::Impl::teardown() {
    std::vector<detail::HostedComponent> doomed = registry.takeAll();
    // 1. Execution contexts stopped (active components are deactivated first).
    for (auto& hosted : doomed)
        if (hosted.rtc) hosted.rtc->stopExecution();
    // 2. Service objects withdrawn once their calls in flight are done.
    for (auto& hosted : doomed) withdrawServices(hosted);
    // 3. Components deleted (finalize stops the context and runs onFinalize).
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        if (it->rtc) it->factory->destroy(it->rtc);
    // 4. ORB destroyed.
    endpoint.close();
    signals.stop();
}

Manager::Manager() : m_impl(std::make_unique<Impl>()) {}
Manager::~Manager() = default;

Manager* Manager::instance() { return g_manager; }

// A second call returns the existing manager and ignores its arguments. The first call may end the
// process instead of returning: status 2 for bad options, 0 after printing help, 1 when the
// endpoint cannot listen.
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
    // Set before the signal thread starts, because its callback goes through g_manager.
    g_manager = &manager;
    Impl& impl = *manager.m_impl;
    impl.options = options;
    // The first signal goes to the program's handler if it set one; a second
    // one (or the first, with none set) shuts down.
    impl.signals.start([&impl](int sig) {
        // The handler is copied under the lock and called after it is released. A handler that
        // calls shutdown() takes stateMutex itself and would deadlock if the lock were still held
        // here.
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
    // A negative port stands for "not given"; 0 is passed on to the endpoint as it is.
    const int port = options.port >= 0 ? options.port : defaultPort();
    try {
        impl.endpoint.open(options.program, options.orbArgs, options.host, port);
    } catch (const CORBA::Exception& e) {
        std::fprintf(stderr, "%s: cannot listen on %s:%d (%s)\n", options.program.c_str(),
                     options.host.c_str(), port, e._name());
        std::exit(1);
    }
    return g_manager;
}

void Manager::setModuleInitProc(ModuleInitProc proc) { m_impl->initProc = proc; }

void Manager::setSignalHandler(std::function<void(int)> handler) {
    std::lock_guard<std::mutex> lock(m_impl->stateMutex);
    m_impl->signalHandler = std::move(handler);
}

// Carries on after a failure so that one run reports as many problems as it can, and returns false
// if anything failed. The order matters: the init procedure and the loaded modules can register
// factories that the creations after them need, and activation comes last so that it reaches the
// components created before it.
bool Manager::startComponents() {
    const char* program = m_impl->options.program.c_str();
    bool ok = true;
    if (m_impl->initProc) {
        // A failed creation inside the init procedure need not throw, so it is detected by the
        // counter: if it goes from 0 to 1 during the call, start-up counts as failed.
        const int failedBefore = m_impl->failedCreations.load();
        try {
            m_impl->initProc(this);
        } catch (...) {
            std::fprintf(stderr, "%s: module init failed: %s\n", program,
                         detail::describeCurrentException().c_str());
            ok = false;
        }
        if (m_impl->failedCreations.load() != failedBefore) ok = false;
    }
    for (const auto& module : m_impl->options.loads) {
        std::string error;
        if (!load(module, &error)) {
            std::fprintf(stderr, "%s: %s\n", program, error.c_str());
            ok = false;
        }
    }
    for (const auto& id : m_impl->options.creates)
        if (!createComponent(id.c_str())) ok = false;
    if (m_impl->options.activate) {
        for (RTObject_impl* rtc : getComponents()) {
            if (rtc->activate() != RTC_OK) {
                std::fprintf(stderr, "%s: cannot activate %s\n", program,
                             rtc->instanceName().c_str());
                ok = false;
            }
        }
    }
    return ok;
}

void Manager::announceReady() {
    std::string names;
    for (RTObject_impl* rtc : getComponents())
        names += (names.empty() ? "" : " ") + rtc->instanceName();
    std::printf("%s: ready at %s (components: %s)\n", m_impl->options.program.c_str(),
                endpointUrl().c_str(), names.empty() ? "none" : names.c_str());
    // Stdout is fully buffered when it is not a terminal, so without the flush a program waiting
    // for this line through a pipe would not see it.
    std::fflush(stdout);
}

bool Manager::activateManager() {
    if (!startComponents()) return false;
    announceReady();
    return true;
}

void Manager::runManager(bool no_block) {
    if (no_block) return;
    std::unique_lock<std::mutex> lock(m_impl->stateMutex);
    // Set under stateMutex, so a shutdown() that comes later sees it and leaves the teardown to
    // this thread.
    m_impl->blockingRun = true;
    m_impl->stateChanged.wait(lock, [&] { return m_impl->shutdownRequested; });
    // Released for the teardown, since component callbacks that run during it may call
    // isShuttingDown(), which takes the same mutex.
    lock.unlock();
    m_impl->teardown();
    lock.lock();
    m_impl->blockingRun = false;
}

// The first call does the work and later ones return at once. While runManager() is blocking, this
// only wakes it, so the call can return before the teardown has finished.
void Manager::shutdown() {
    std::unique_lock<std::mutex> lock(m_impl->stateMutex);
    if (m_impl->shutdownRequested) return;
    m_impl->shutdownRequested = true;
    m_impl->stateChanged.notify_all();
    if (m_impl->blockingRun) return;  // runManager tears down on its own thread
    lock.unlock();
    m_impl->teardown();
}

bool Manager::isShuttingDown() const {
    std::lock_guard<std::mutex> lock(m_impl->stateMutex);
    return m_impl->shutdownRequested;
}

CORBA::ORB_ptr Manager::getORB() { return m_impl->endpoint.orb(); }

std::string Manager::endpointUrl() const {
    return "corbaloc::" + m_impl->options.host + ":" + std::to_string(m_impl->endpoint.port());
}

// With host localhost, port 2810, instance Foo0 and service name svc, the result is
// corbaloc::localhost:2810/Foo0.svc.
std::string Manager::serviceUrl(const std::string& instance, const std::string& name) const {
    return endpointUrl() + "/" + instance + "." + name;
}

const ManagerOptions& Manager::options() const { return m_impl->options; }

}  // namespace RTC
