#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <rtc/Manager.h>

// The IIOP profile types need the ORB's headers first (above).
#include <omniORB4/IIOP.h>
#include <omniORB4/omniIOR.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#ifndef RTC_DEFAULT_MODULE_DIR
#define RTC_DEFAULT_MODULE_DIR "."
#endif

namespace RTC {

namespace {
Manager* g_manager = nullptr;

struct Factory {
    Properties profile;
    RtcNewFunc create;
    RtcDeleteFunc destroy;
};

struct Hosted {
    RTObject_impl* rtc;
    const Factory* factory;
    std::vector<std::pair<std::string, PortableServer::ServantBase*>> services;  // key, servant
};

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
        name.resize(name.size() - 3);
    if (name.rfind("lib", 0) == 0 && name.size() > 3) name = name.substr(3);
    return name;
}
}  // namespace

class Manager::Impl {
  public:
    ManagerOptions options;
    CORBA::ORB_var orb;
    PortableServer::POA_var insPoa;
    int port = 0;
    ModuleInitProc initProc = nullptr;

    mutable std::mutex mutex;  // factories, components, modules
    std::vector<std::unique_ptr<Factory>> factories;
    std::vector<Hosted> components;
    std::vector<void*> modules;

    std::mutex stateMutex;
    std::condition_variable stateChanged;
    bool shutdownRequested = false;
    bool blockingRun = false;
    bool tornDown = false;

    pthread_t signalThread{};
    bool signalThreadRunning = false;
    std::atomic<bool> signalThreadStopping{false};
    std::function<void(int)> signalHandler;  // guarded by stateMutex
    bool signalHandled = false;

    void startSignalThread(Manager* manager);
    void stopSignalThread();
    void initOrb();
    void activateServices(Hosted& hosted);
    void deactivateServices(Hosted& hosted);
    void teardown();
};

void Manager::Impl::startSignalThread(Manager* manager) {
    // Block the signals in this thread before any other starts, so every
    // thread (the ORB's included) inherits the mask and only ours takes them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    auto body = [](void* p) -> void* {
        Manager* manager = static_cast<Manager*>(p);
        Impl& impl = *manager->m_impl;
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        for (;;) {
            int sig = 0;
            sigwait(&set, &sig);
            if (impl.signalThreadStopping.load()) return nullptr;
            // The first signal goes to the program's handler if it set one;
            // a second one (or none set) shuts down.
            std::function<void(int)> handler;
            {
                std::lock_guard<std::mutex> lock(impl.stateMutex);
                if (!impl.signalHandled) handler = impl.signalHandler;
                impl.signalHandled = true;
            }
            if (handler) {
                handler(sig);
                continue;
            }
            manager->shutdown();
            return nullptr;
        }
    };
    if (pthread_create(&signalThread, nullptr, body, manager) == 0) {
        signalThreadRunning = true;
    }
}
void Manager::Impl::stopSignalThread() {
    if (!signalThreadRunning) return;
    signalThreadRunning = false;
    signalThreadStopping.store(true);
    if (!pthread_equal(pthread_self(), signalThread)) {
        pthread_kill(signalThread, SIGTERM);  // wakes sigwait; shutdown is already under way
        pthread_join(signalThread, nullptr);
    } else {
        pthread_detach(signalThread);
    }
}

void Manager::Impl::initOrb() {
    const int port = options.port >= 0 ? options.port : defaultPort();
    std::vector<std::string> args;
    args.push_back(options.program);
    for (const auto& a : options.orbArgs) args.push_back(a);
    args.push_back("-ORBendPoint");
    args.push_back("giop:tcp:" + options.host + ":" +
                   (port > 0 ? std::to_string(port) : std::string()));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    orb = CORBA::ORB_init(argc, argv.data());

    CORBA::Object_var obj = orb->resolve_initial_references("omniINSPOA");
    insPoa = PortableServer::POA::_narrow(obj);
    insPoa->the_POAManager()->activate();

    // Read the port actually listened on from a reference's IIOP profile.
    PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId("manager");
    CORBA::Object_var ref = insPoa->create_reference_with_id(oid, "IDL:omg.org/CORBA/Object:1.0");
    omniIOR* ior = ref->_PR_getobj()->_getIOR();
    const IOP::TaggedProfileList& profiles = ior->iopProfiles();
    for (CORBA::ULong i = 0; i < profiles.length(); ++i) {
        if (profiles[i].tag != IOP::TAG_INTERNET_IOP) continue;
        IIOP::ProfileBody body;
        IIOP::unmarshalProfile(profiles[i], body);
        this->port = body.address.port;
        break;
    }
    ior->release();
}

void Manager::Impl::activateServices(Hosted& hosted) {
    if (CORBA::is_nil(insPoa)) return;
    for (CorbaPort* port : hosted.rtc->corbaPorts()) {
        for (const auto& provider : port->providers()) {
            const std::string key = hosted.rtc->instanceName() + "." + provider.instanceName;
            PortableServer::ObjectId_var oid = PortableServer::string_to_ObjectId(key.c_str());
            insPoa->activate_object_with_id(oid, provider.servant);
            hosted.services.emplace_back(key, provider.servant);
        }
    }
}

void Manager::Impl::deactivateServices(Hosted& hosted) {
    for (auto& service : hosted.services) {
        try {
            PortableServer::ObjectId_var oid =
                PortableServer::string_to_ObjectId(service.first.c_str());
            insPoa->deactivate_object(oid);
        } catch (const CORBA::Exception&) {
        }
        // The POA lets go of the servant once the calls in flight have
        // finished; the component owns it, so wait for that before deleting.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (service.second->_refcount_value() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    hosted.services.clear();
}

void Manager::Impl::teardown() {
    std::vector<Hosted> doomed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        doomed.swap(components);
    }
    // 1. Execution contexts stopped (active components are deactivated first).
    for (auto& hosted : doomed) hosted.rtc->stopExecution();
    // 2. Service objects deactivated once their calls in flight are done.
    for (auto& hosted : doomed) deactivateServices(hosted);
    // 3. Components deleted (finalize stops the context and runs onFinalize).
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) it->factory->destroy(it->rtc);
    // 4. ORB destroyed.
    if (!CORBA::is_nil(orb)) {
        // The ORB destroys its POAs; our reference to the INS POA is
        // released only afterwards (dropping it first let the ORB free the
        // POA it was still about to destroy).
        try {
            orb->destroy();
        } catch (const CORBA::Exception&) {
        }
        insPoa = PortableServer::POA::_nil();
        orb = CORBA::ORB::_nil();
    }
    stopSignalThread();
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
    manager.m_impl->options = options;
    manager.m_impl->startSignalThread(&manager);
    try {
        manager.m_impl->initOrb();
    } catch (const CORBA::Exception& e) {
        std::fprintf(stderr, "%s: cannot listen on %s:%d (%s)\n", options.program.c_str(),
                     options.host.c_str(), options.port >= 0 ? options.port : defaultPort(),
                     e._name());
        std::exit(1);
    }
    return g_manager;
}

void Manager::setModuleInitProc(ModuleInitProc proc) { m_impl->initProc = proc; }

void Manager::setSignalHandler(std::function<void(int)> handler) {
    std::lock_guard<std::mutex> lock(m_impl->stateMutex);
    m_impl->signalHandler = std::move(handler);
}

bool Manager::activateManager() {
    bool ok = true;
    if (m_impl->initProc) {
        try {
            m_impl->initProc(this);
        } catch (...) {
            std::fprintf(stderr, "%s: module init failed: %s\n", m_impl->options.program.c_str(),
                         detail::describeCurrentException().c_str());
            ok = false;
        }
    }
    for (const auto& module : m_impl->options.loads) {
        std::string error;
        if (!load(module, &error)) {
            std::fprintf(stderr, "%s: %s\n", m_impl->options.program.c_str(), error.c_str());
            ok = false;
        }
    }
    for (const auto& id : m_impl->options.creates)
        if (!createComponent(id.c_str())) ok = false;
    if (m_impl->options.activate) {
        for (RTObject_impl* rtc : getComponents()) {
            if (rtc->activate() != RTC_OK) {
                std::fprintf(stderr, "%s: cannot activate %s\n", m_impl->options.program.c_str(),
                             rtc->instanceName().c_str());
                ok = false;
            }
        }
    }
    if (!ok) return false;
    std::string names;
    for (RTObject_impl* rtc : getComponents())
        names += (names.empty() ? "" : " ") + rtc->instanceName();
    std::printf("%s: ready at %s (components: %s)\n", m_impl->options.program.c_str(),
                endpointUrl().c_str(), names.empty() ? "none" : names.c_str());
    std::fflush(stdout);
    return true;
}

void Manager::runManager(bool no_block) {
    if (no_block) return;
    std::unique_lock<std::mutex> lock(m_impl->stateMutex);
    m_impl->blockingRun = true;
    m_impl->stateChanged.wait(lock, [&] { return m_impl->shutdownRequested; });
    lock.unlock();
    m_impl->teardown();
    lock.lock();
    m_impl->tornDown = true;
    m_impl->blockingRun = false;
    m_impl->stateChanged.notify_all();
}

void Manager::shutdown() {
    std::unique_lock<std::mutex> lock(m_impl->stateMutex);
    if (m_impl->shutdownRequested) return;
    m_impl->shutdownRequested = true;
    m_impl->stateChanged.notify_all();
    if (m_impl->blockingRun) return;  // runManager tears down on its own thread
    lock.unlock();
    m_impl->teardown();
    lock.lock();
    m_impl->tornDown = true;
}

bool Manager::isShuttingDown() const {
    std::lock_guard<std::mutex> lock(m_impl->stateMutex);
    return m_impl->shutdownRequested;
}

bool Manager::registerFactory(const Properties& profile, RtcNewFunc create, RtcDeleteFunc destroy) {
    const std::string id = profile.getProperty("implementation_id");
    if (id.empty() || !create || !destroy) return false;
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (const auto& f : m_impl->factories)
        if (f->profile.getProperty("implementation_id") == id) return false;
    m_impl->factories.push_back(std::make_unique<Factory>(Factory{profile, create, destroy}));
    return true;
}

RTObject_impl* Manager::createComponent(const char* implementation_id) {
    const std::string id = implementation_id ? implementation_id : "";
    const std::string& program = m_impl->options.program;
    const Factory* factory = nullptr;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        for (const auto& f : m_impl->factories)
            if (f->profile.getProperty("implementation_id") == id) factory = f.get();
        if (!factory) {
            std::fprintf(stderr, "%s: cannot create '%s': no factory of that id is registered\n",
                         program.c_str(), id.c_str());
            return nullptr;
        }
        const std::string type = factory->profile.getProperty("type_name", id);
        const long maxInstances =
            std::strtol(factory->profile.getProperty("max_instance", "0").c_str(), nullptr, 10);
        std::vector<int> used;
        for (const auto& hosted : m_impl->components) {
            const std::string& n = hosted.rtc->instanceName();
            if (hosted.factory == factory && n.compare(0, type.size(), type) == 0)
                used.push_back(std::atoi(n.c_str() + type.size()));
        }
        if (maxInstances > 0 && static_cast<long>(used.size()) >= maxInstances) {
            std::fprintf(stderr, "%s: cannot create '%s': max_instance %ld reached\n",
                         program.c_str(), id.c_str(), maxInstances);
            return nullptr;
        }
        int number = 0;
        while (std::find(used.begin(), used.end(), number) != used.end()) ++number;
        name = type + std::to_string(number);
        // Reserve the name while the component is built outside the lock.
        m_impl->components.push_back(Hosted{nullptr, factory, {}});
    }
    auto unreserve = [&] {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        auto& list = m_impl->components;
        list.erase(std::find_if(list.begin(), list.end(),
                                [](const Hosted& h) { return h.rtc == nullptr; }));
    };
    RTObject_impl* rtc = nullptr;
    try {
        rtc = factory->create(this);
    } catch (...) {
        std::fprintf(stderr, "%s: cannot create '%s': its constructor raised %s\n", program.c_str(),
                     id.c_str(), detail::describeCurrentException().c_str());
    }
    if (!rtc) {
        unreserve();
        return nullptr;
    }
    rtc->setInstanceName(name);
    rtc->setProperties(factory->profile);
    ExecutionOptions ec;
    ec.rateHz = m_impl->options.rateHz;
    if (rtc->initialize(ec) != RTC_OK) {
        std::fprintf(stderr, "%s: cannot create '%s': onInitialize failed\n", program.c_str(),
                     id.c_str());
        factory->destroy(rtc);
        unreserve();
        return nullptr;
    }
    Hosted hosted{rtc, factory, {}};
    try {
        m_impl->activateServices(hosted);
    } catch (const CORBA::Exception& e) {
        std::fprintf(stderr, "%s: cannot offer the services of %s: %s\n", program.c_str(),
                     name.c_str(), e._name());
    }
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (auto& h : m_impl->components) {
        if (h.rtc == nullptr && h.factory == factory) {
            h = std::move(hosted);
            break;
        }
    }
    return rtc;
}

bool Manager::deleteComponent(const std::string& instanceName) {
    Hosted hosted{nullptr, nullptr, {}};
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        auto& list = m_impl->components;
        auto it = std::find_if(list.begin(), list.end(), [&](const Hosted& h) {
            return h.rtc && h.rtc->instanceName() == instanceName;
        });
        if (it == list.end()) return false;
        hosted = std::move(*it);
        list.erase(it);
    }
    if (hosted.rtc->state() == LifeCycleState::Active) hosted.rtc->deactivate();
    m_impl->deactivateServices(hosted);
    hosted.factory->destroy(hosted.rtc);
    return true;
}

bool Manager::load(const std::string& module, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "cannot load module '" + module + "': " + why;
        return false;
    };
    std::string path;
    if (module.find('/') != std::string::npos) {
        if (!fileExists(module)) return fail("no such file");
        path = module;
    } else {
        std::string searched;
        for (const auto& dir : m_impl->options.moduleDirs) {
            const std::string candidate = dir + "/" + module + ".so";
            if (fileExists(candidate)) {
                path = candidate;
                break;
            }
            searched += (searched.empty() ? "" : ", ") + dir;
        }
        if (path.empty()) return fail("not found in " + searched);
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return fail(why ? why : "dlopen failed");
    }
    const std::string symbol = baseName(path) + "Init";
    auto init = reinterpret_cast<ModuleInitProc>(dlsym(handle, symbol.c_str()));
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->modules.push_back(handle);  // never unloaded
    }
    if (!init) return fail("it has no function " + symbol);
    try {
        init(this);
    } catch (...) {
        return fail(symbol + " raised " + detail::describeCurrentException());
    }
    return true;
}

std::vector<RTObject_impl*> Manager::getComponents() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::vector<RTObject_impl*> list;
    for (const auto& h : m_impl->components)
        if (h.rtc) list.push_back(h.rtc);
    return list;
}

RTObject_impl* Manager::getComponent(const std::string& instanceName) const {
    for (RTObject_impl* rtc : getComponents())
        if (rtc->instanceName() == instanceName) return rtc;
    return nullptr;
}

std::vector<std::string> Manager::factoryIds() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::vector<std::string> ids;
    for (const auto& f : m_impl->factories)
        ids.push_back(f->profile.getProperty("implementation_id"));
    return ids;
}

CORBA::ORB_ptr Manager::getORB() { return m_impl->orb.in(); }

std::string Manager::endpointUrl() const {
    return "corbaloc::" + m_impl->options.host + ":" + std::to_string(m_impl->port);
}

std::string Manager::serviceUrl(const std::string& instance, const std::string& name) const {
    return endpointUrl() + "/" + instance + "." + name;
}

const ManagerOptions& Manager::options() const { return m_impl->options; }

}  // namespace RTC
