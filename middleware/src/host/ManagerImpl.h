// The manager's state, shared by the files that implement the Manager: its
// parts each live in a class of their own (the ORB endpoint, the module
// loader, the component registry, the signal thread); the manager ties them
// together and owns start-up, shutdown and who tears down (see rtc/Manager.h).
#pragma once

#include <rtc/Manager.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "host/ComponentRegistry.h"
#include "host/HostControl.h"
#include "host/ModuleLoader.h"
#include "host/OrbEndpoint.h"
#include "host/SignalThread.h"

namespace RTC {

class Manager::Impl {
  public:
    // The signal thread and the thread a remote shutdown started are joined
    // before the state they use goes away.
    ~Impl() {
        signals.stop();
        if (shutdownThread.joinable()) shutdownThread.join();
    }

    ManagerOptions options;
    detail::OrbEndpoint endpoint;
    detail::ModuleLoader modules;
    detail::ComponentRegistry registry;
    detail::SignalThread signals;
    // The control object at the key "manager", from the ORB's start to the
    // teardown's first step.
    std::unique_ptr<detail::HostControl> control;
    ModuleInitProc initProc = nullptr;
    // Components that could not be created, so start-up can tell whether
    // the module-init procedure's creations worked.
    std::atomic<int> failedCreations{0};

    // Everything below is guarded by stateMutex. The teardown never overlaps
    // an operation (Work): it begins once none is in flight, and none begins
    // once shutdown has been asked for.
    enum class Teardown { NotStarted, Running, Done };
    std::mutex stateMutex;
    std::condition_variable stateChanged;
    bool shutdownRequested = false;
    Teardown teardownState = Teardown::NotStarted;
    int busy = 0;                   // operations in flight, on any thread
    int startUps = 0;               // of which start-up sections
    bool blockingRun = false;       // a thread is in runManager(false)
    bool deferredTeardown = false;  // asked for inside an operation; its end tears down
    std::function<void(int)> signalHandler;
    bool signalHandled = false;
    // Asks for shutdown from a thread of its own (started once), for a caller
    // that the teardown would wait for: the control object's shutdown().
    std::thread shutdownThread;
    void shutdownLater();
    // Offers the control object; exits with a one-line error if it cannot.
    void offerControl(Manager& manager);

    // An operation on the components: a start-up section (the ORB's set-up,
    // startComponents) or a creation or deletion. Refused (false) once
    // shutdown has been asked for. Where the teardown falls to the thread
    // that ends it (the start-up's, or one that asked for shutdown from
    // inside it), its end tears down.
    class Work {
      public:
        enum Kind { StartUp, Change };
        Work(Impl& impl, Kind kind);
        ~Work();
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;
        explicit operator bool() const { return m_begun; }

      private:
        Impl& m_impl;
        Kind m_kind;
        bool m_begun = false;
    };

    bool isShuttingDown();
    // Tears down on this thread if it falls to it (see rtc/Manager.h),
    // waiting first for the operations in flight on other threads. `asRunner`:
    // called by the thread in runManager(false).
    void finishIfDue(std::unique_lock<std::mutex>& lock, bool asRunner);

    // Offers the component's services under <instance>.<service name> and
    // its in-ports under <instance>.<port>. Throws CORBA::Exception (having
    // withdrawn what it offered).
    void offerServices(detail::HostedComponent& hosted);
    // Withdraws them once their calls in flight have finished (then the
    // in-ports' objects are deleted).
    void withdrawServices(detail::HostedComponent& hosted);

  private:
    // The shutdown sequence (see rtc/Manager.h).
    void teardown();
};

}  // namespace RTC
