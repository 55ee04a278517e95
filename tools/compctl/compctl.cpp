#include "compctl.h"

#include "command_line.h"
#include "dump.h"
#include "fleet.h"
#include "operations.h"
#include "owned_orb.h"
#include "supervise_commands.h"

namespace compctl {

namespace {

// Help and bad command lines need no ORB: true with the exit status in
// *status for those.
bool answeredWithoutOrb(const ParseResult& parsed, std::ostream& out, std::ostream& err,
                        int* status) {
    if (parsed.kind == ParseResult::Kind::Help) {
        out << parsed.text;
        *status = 0;
        return true;
    }
    if (parsed.kind == ParseResult::Kind::Error) {
        err << "compctl: " << parsed.text << "\n";
        *status = 2;
        return true;
    }
    return false;
}

int run(CORBA::ORB_ptr orb, const ParseResult& parsed, std::ostream& out, std::ostream& err) {
    try {
        const Command& c = parsed.command;
        const std::string& host = parsed.options.host;
        const unsigned long timeoutMs = parsed.options.timeoutMs;
        if (c.verb == Verb::Up) return runUp(orb, c, host, timeoutMs, out, err);
        if (c.verb == Verb::Down) return runDown(orb, c, host, timeoutMs, out, err);
        Session session(orb, parsed.options.timeoutMs);
        const Command& command = parsed.command;
        if (command.verb == Verb::Stop)
            return runStop(session, command, parsed.options.host, out, err);
        if (command.verb == Verb::Apply)
            return runApply(session, command, parsed.options.host, out, err);
        if (command.verb == Verb::Status)
            return runStatus(session, command, parsed.options.host, out, err);
        if (command.verb == Verb::Dump)
            return runDump(session, command, parsed.options.host, out, err);
        runOperation(session, command, out);
        return 0;
    } catch (const Failure& f) {
        err << "compctl: " << f.what() << "\n";
    } catch (const CORBA::Exception& e) {
        err << "compctl: the ORB failed: " << e._name() << "\n";
    }
    return 1;
}

}  // namespace

int runCompctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const ParseResult parsed = parseCommandLine(args);
    int status = 0;
    if (answeredWithoutOrb(parsed, out, err, &status)) return status;
    try {
        const OwnedOrb orb(parsed.options.timeoutMs);
        return run(orb.get(), parsed, out, err);
    } catch (const CORBA::Exception& e) {
        err << "compctl: the ORB failed: " << e._name() << "\n";
    }
    return 1;
}

int runCompctl(CORBA::ORB_ptr orb, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err) {
    const ParseResult parsed = parseCommandLine(args);
    int status = 0;
    if (answeredWithoutOrb(parsed, out, err, &status)) return status;
    return run(orb, parsed, out, err);
}

}  // namespace compctl
