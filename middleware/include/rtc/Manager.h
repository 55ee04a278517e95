// Manager: one per process. Reads the host's command line, owns the ORB,
// the component factories, the loaded modules and the components, and shuts
// everything down in a fixed order. A host program's main() is usually one
// call to RTC::runHost (rtc/Host.h), which drives the start-up below.
//
// Command line (anything starting with -ORB goes to the ORB, except
// -ORBendPoint, which is dropped: the endpoint is the runtime's):
//   --endpoint HOST:PORT  where to listen (default 127.0.0.1 and the host
//                         program's own port, or a free one if it has none;
//                         PORT 0 picks a free port)
//   --module-dir DIR      where module names are looked up (repeatable;
//                         default: the build's module folder)
//   --load MODULE         load NAME (DIR/NAME.so) or a path to a .so, and call
//                         its NAMEInit function (repeatable)
//   --create ID           create a component by implementation id (repeatable)
//   --activate            activate the components created at start-up
//   --rate HZ             execution rate of the components (default 100;
//                         MIN_RATE_HZ to MAX_RATE_HZ, see rtc/RTObject.h)
//   --help                print this and exit
//
// Start-up: init() -> setModuleInitProc() -> startComponents() (module-init
// procedure, --load, --create, --activate) -> announceReady(), one line on
// stdout:
//   "<program>: ready at corbaloc::HOST:PORT (components: a0 b0)"
// -> runManager(false), which returns after shutdown. activateManager() is
// startComponents() followed by announceReady() if all went well.
//
// Object keys: a service of a component is at
// corbaloc::HOST:PORT/<instance>.<instance_name> (e.g. kelda0.com_fk), and
// each of its in-ports at corbaloc::HOST:PORT/<instance>.<port> (an
// RTC::DataInPort of Remote.idl, e.g. kelda0.th).
// Instance names are unique within the process, whatever factory made them.
// The host's control object (RTC::Control in Remote.idl) is at
// corbaloc::HOST:PORT/manager from the moment the ORB is up: a tool lists,
// creates, deletes, connects and drives the components through it and reads
// out-ports by subscription. It is withdrawn first at shutdown, its
// subscriptions before any component goes; its shutdown() returns before the
// host shuts down. Every host listens on 127.0.0.1 unless --endpoint names
// another address, and warns on stderr when that address is not loopback.
//
// Shutdown (SIGINT, SIGTERM, SIGHUP or shutdown()): the control object
// withdrawn (its subscriptions first), execution contexts stopped, service
// objects deactivated once their calls in flight have finished, components
// deleted, ORB destroyed. Signals are taken by one runtime thread, from the
// start of init() on; a signal only asks for shutdown there, the teardown
// itself runs on a thread that owns the process:
// - the thread in runManager(false), if there is one;
// - else the thread in start-up (init() setting up the ORB, or
//   startComponents()), once it has finished the step under way: each step
//   (a module, a creation, an activation) begins only if no shutdown has
//   been asked for, and start-up then stops without a word;
// - else the thread that called shutdown(), after the creations and
//   deletions in flight on other threads have ended.
// The ready line is printed only if no shutdown has been asked for before it,
// so a host that is asked to stop at any moment of its start-up ends cleanly
// (runHost returns 0) with no ready line after the request.
//
// Creation and deletion are safe from any thread. A name is reserved while
// its component is built; creations in flight count against max_instance but
// are not listed by getComponents(). Once shutdown has been asked for, they
// are refused (null, quietly), and one already under way ends by deleting
// its component and returning null; the teardown waits for it.
//
// The implementation is split by purpose in middleware/src/host/: Manager.cpp
// (start-up, run, shutdown), ManagerComponents.cpp (factories, components,
// modules, remote connections), ComponentRegistry (names and bookkeeping),
// ModuleLoader, OrbEndpoint (the ORB and its persistent object keys),
// SignalThread, ExecutionContext.
#pragma once

#include <omniORB4/CORBA.h>
#include <rtc/Properties.h>
#include <rtc/RTObject.h>
#include <rtc/Tls.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace RTC {

using ModuleInitProc = void (*)(Manager*);

struct ManagerOptions {
    std::string program = "rtc";
    std::string host = "127.0.0.1";
    int port = -1;  // -1: the program's default port (see RTC_HOST_DEFAULT_PORT), else free
    std::vector<std::string> moduleDirs;
    std::vector<std::string> loads;
    std::vector<std::string> creates;
    bool activate = false;
    double rateHz = DEFAULT_RATE_HZ;
    std::vector<std::string> orbArgs;  // -ORB... options passed on
    std::vector<std::string> warnings;
    TlsKeys keys;           // --keys DIR --as NAME (or ARMCTL_KEYS/ARMCTL_AS): TLS only
    bool insecure = false;  // --insecure: plain TCP on an address other than loopback
    // --request-deadline S: a new connection that has not delivered its first
    // request complete within S seconds is closed.
    int requestDeadlineMs = 2000;
    // --max-peer-connections N: connections one peer address may hold open at
    // once; those beyond are closed as soon as they are accepted (0: no cap).
    int maxPeerConnections = 64;
};

// Parses the runtime's options. Returns false with a one-line *error for a bad
// command line; sets *help for --help. Keys not given as options come from
// the environment (rtc/Tls.h). Without keys, an endpoint other than loopback
// is refused unless --insecure is given.
bool parseManagerOptions(int argc, char** argv, ManagerOptions& options, std::string* error,
                         bool* help);
const char* managerUsage();

// The default port of the running program; set by RTC_HOST_DEFAULT_PORT.
void setDefaultPort(int port);
int defaultPort();

class Manager {
  public:
    // Initialises the manager from the command line (once per process) and
    // returns it. A bad command line prints a one-line error and exits with 2.
    static Manager* init(int argc, char** argv);
    // The manager, or null before init().
    static Manager* instance();

    void setModuleInitProc(ModuleInitProc proc);
    // Lets the program take the first SIGINT/SIGTERM/SIGHUP itself (called on the
    // runtime's signal thread, e.g. to stop an arm and report); a second
    // signal shuts down as usual.
    void setSignalHandler(std::function<void(int)> handler);
    // Calls the module-init procedure, then loads, creates and activates what
    // the command line asks for; each failure is one line on stderr. False if
    // anything failed: the module-init procedure (raised, or a component it
    // asked for could not be created), a --load, a --create or an activation;
    // false too, quietly, if a shutdown cut it short (then, unless a thread
    // is in runManager(false), it tears down before returning).
    bool startComponents();
    // Prints the ready line, listing the components that exist. False, and
    // nothing printed, once shutdown has been asked for.
    bool announceReady();
    // startComponents(), then the ready line if it succeeded. False if not.
    bool activateManager();
    // With false: blocks until shutdown, returns once torn down (here, or by
    // the thread that got there first). With true: returns.
    void runManager(bool no_block = false);
    // Asks for shutdown; safe from any thread, any number of times. Tears
    // down before returning unless the teardown falls to another thread (see
    // above) or is already under way; called from inside start-up or a
    // creation (a module's init function, a constructor) it only asks, and
    // the teardown follows once that has ended.
    void shutdown();
    bool isShuttingDown() const;

    bool registerFactory(const Properties& profile, RtcNewFunc create, RtcDeleteFunc destroy);
    // Creates one component; null (with one line on stderr saying why) for an
    // unknown id, a factory at its max_instance, a failed onInitialize or
    // services that cannot be offered; null quietly once shutting down.
    RTObject_impl* createComponent(const char* implementation_id);
    // The same; the reason of a failure also goes to *error (left empty when
    // the creation was refused quietly because the host is shutting down).
    RTObject_impl* createComponent(const char* implementation_id, std::string* error);
    // Deactivates, withdraws and deletes a component. False if there is none
    // of that name (or shutdown has begun: the teardown deletes it).
    bool deleteComponent(const std::string& instanceName);
    // Loads a module (see --load). False with *error on failure.
    bool load(const std::string& module, std::string* error);

    std::vector<RTObject_impl*> getComponents() const;
    RTObject_impl* getComponent(const std::string& instanceName) const;
    std::vector<std::string> factoryIds() const;
    // The modules loaded so far (--load or load), by name, in load order.
    std::vector<std::string> loadedModules() const;

    CORBA::ORB_ptr getORB();
    // Connects `out` to an in-port of another process, by its URL
    // "corbaloc::HOST:PORT/<instance>.<port>", with this process's ORB.
    // Contacts the peer once, before the port's registry mutex is taken, to
    // check its interface version and sample type. Refused (false, reason in
    // *error): bad policy, no ORB yet, unreachable peer, no such port,
    // version or type mismatch, already connected, table full.
    bool connectRemote(OutPortBase& out, const std::string& url, const ConnectionPolicy& policy,
                       std::string* error = nullptr);
    // "corbaloc::HOST:PORT" of this process.
    std::string endpointUrl() const;
    const ManagerOptions& options() const;
    // An object reference to a component's service, by URL form.
    std::string serviceUrl(const std::string& instance, const std::string& name) const;

    ~Manager();

  private:
    Manager();
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace RTC

// Marks a module's init function, the one symbol a module exports.
#define RTC_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// Gives a host program its fixed default port. Use once, at file scope.
#define RTC_HOST_DEFAULT_PORT(port)              \
    namespace {                                  \
    const int rtc_default_port_registered = [] { \
        ::RTC::setDefaultPort(port);             \
        return port;                             \
    }();                                         \
    }
