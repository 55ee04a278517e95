// The manager's state, shared by the files that implement the Manager: its
// parts each live in a class of their own (the ORB endpoint, the module
// loader, the component registry, the signal thread); the manager ties them
// together and owns the shutdown sequence.
#pragma once

#include <rtc/Manager.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "ComponentRegistry.h"
#include "ModuleLoader.h"
#include "OrbEndpoint.h"
#include "SignalThread.h"

namespace RTC {

class Manager::Impl {
  public:
    ManagerOptions options;
    detail::OrbEndpoint endpoint;
    detail::ModuleLoader modules;
    detail::ComponentRegistry registry;
    detail::SignalThread signals;
    ModuleInitProc initProc = nullptr;
    // Components that could not be created, so start-up can tell whether
    // the module-init procedure's creations worked.
    std::atomic<int> failedCreations{0};

    std::mutex stateMutex;
    std::condition_variable stateChanged;
    bool shutdownRequested = false;
    bool blockingRun = false;
    std::function<void(int)> signalHandler;  // guarded by stateMutex
    bool signalHandled = false;              // guarded by stateMutex

    // Offers the component's services under <instance>.<service name>.
    void offerServices(detail::HostedComponent& hosted);
    // Withdraws them once their calls in flight have finished.
    void withdrawServices(detail::HostedComponent& hosted);
    // The shutdown sequence (see rtc/Manager.h).
    void teardown();
};

}  // namespace RTC
