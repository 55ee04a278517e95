/*
 * Translates between the address a host is written with and the one it gives for itself, so that
 * two spellings of one host compare equal. The map is filled from askIdentity, the inIdentities
 * overloads rewrite steps and snapshots for planning, and atWrittenHosts turns a planned command
 * back before it runs.
 */
#include "host_identity.h"

#include "session.h"

namespace compctl {

namespace {

const std::string CORBALOC = "corbaloc::";

// A host missing from the map stays as written, so peers on hosts that were not asked still
// compare by their address.
std::string identityOf(const std::string& host, const HostIdentities& ids) {
    const auto found = ids.find(host);
    return found == ids.end() ? host : found->second;
}

}  // namespace

std::string askIdentity(Session& session, const std::string& host) {
    RTC::Control_ptr control = session.control(host);
    CORBA::String_var url = session.callRepeatable(hostWords(host), [&] { return control->url(); });
    const std::string own = url.in();
    // "corbaloc::H:P" yields "H:P"; a bare prefix is refused too, as it would give an empty
    // identity.
    if (own.compare(0, CORBALOC.size(), CORBALOC) != 0 || own.size() == CORBALOC.size())
        throw Failure(hostWords(host) + " gives '" + own + "' as its URL, not corbaloc::HOST:PORT");
    return own.substr(CORBALOC.size());
}

std::vector<WiringStep> inIdentities(std::vector<WiringStep> steps, const HostIdentities& ids) {
    for (auto& step : steps) {
        Command& c = step.command;
        // An empty host means none was given and must stay empty.
        if (!c.host.empty()) c.host = identityOf(c.host, ids);
        for (auto& t : c.targets) t.host = identityOf(t.host, ids);
    }
    return steps;
}

HostSnapshot inIdentities(HostSnapshot snapshot, const HostIdentities& ids) {
    for (auto& [instance, component] : snapshot.components) {
        for (auto& [port, peers] : component.peers) {
            for (auto& peer : peers) {
                const auto slash = peer.find('/', CORBALOC.size());
                // Peers without the prefix or a slash have no host part to translate.
                if (peer.compare(0, CORBALOC.size(), CORBALOC) != 0 || slash == std::string::npos)
                    continue;
                const std::string host = peer.substr(CORBALOC.size(), slash - CORBALOC.size());
                peer = CORBALOC + identityOf(host, ids) + peer.substr(slash);
            }
        }
    }
    return snapshot;
}

Command atWrittenHosts(Command command, const HostIdentities& ids) {
    auto written = [&](std::string& host) {
        for (const auto& [as, identity] : ids) {
            if (identity == host) {
                // Several spellings may share an identity; the first found is used. Returning at
                // once keeps the new value from being matched against later entries.
                host = as;
                return;
            }
        }
    };
    if (!command.host.empty()) written(command.host);
    for (auto& t : command.targets) written(t.host);
    return command;
}

}  // namespace compctl
