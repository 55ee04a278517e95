/*
 * Runs the view server from the command line until a stop signal arrives. The options are settled
 * first, then the server lives inside the try block, and its destructor shuts everything down when
 * the block is left.
 */
#include "view_command.h"

#include <chrono>
#include <thread>

#include "errors.h"
#include "stop_signals.h"
#include "view_server.h"
#include "wiring.h"

namespace view {

int runView(CORBA::ORB_ptr orb, const compctl::Command& command, unsigned long timeoutMs,
            std::ostream& out, std::ostream& err) {
    ViewOptions options;
    options.http = command.http;
    options.root = command.root.empty() ? ARMCTL_VIEW_ROOT : command.root;
    options.timeoutMs = timeoutMs;
    options.hosts = command.stopHosts;
    if (!command.file.empty()) {
        compctl::Wiring wiring;
        std::string error;
        if (!compctl::loadWiring(command.file, command.hostAliases, &wiring, &error)) {
            err << "compctl: " << error << "\n";
            return 1;
        }
        // The hosts of a wiring file replace those given on the command line; they are not merged.
        options.hosts = wiring.hosts;
    }
    try {
        const compctl::StopSignals signals;
        const ViewServer server(orb, options, err);
        const std::string address = options.http.substr(0, options.http.rfind(':'));
        // Asks the server for its port, since port 0 in the options lets the system choose one.
        const std::string where = address + ":" + std::to_string(server.port()) + "/";
        out << "compctl view: serving http://" << where << " (Foxglove WebSocket ws://" << where
            << ") for " << options.hosts.size() << (options.hosts.size() == 1 ? " host" : " hosts")
            << std::endl;
        while (!signals.requested()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } catch (const compctl::Failure& f) {
        // Reached, for example, when the server cannot listen on the address.
        err << "compctl view: " << f.what() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace view
