/*
 * Takes one command from its words to an exit status. Both entry points hand keys commands off
 * first, then parse, then let answeredWithoutOrb settle help, bad command lines and the info verb;
 * what is left goes to run, which picks the function for the verb. They differ in what comes
 * before run: one installs the TLS keys and then builds an ORB for this command, the other borrows
 * the caller's ORB and installs no keys. A Failure or CORBA exception raised under run becomes one
 * line on err and status 1.
 */
#include "compctl.h"

#include <limits.h>
#include <rtc/Tls.h>
#include <stdlib.h>

#include <stdexcept>

#include "command_line.h"
#include "dump.h"
#include "fleet.h"
#include "info_command.h"
#include "keys_command.h"
#include "operations.h"
#include "owned_orb.h"
#include "record_commands.h"
#include "supervise_commands.h"
#include "view_command.h"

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
    if (parsed.command.verb == Verb::Info) {
        *status = runInfo(parsed.command, out, err);
        return true;
    }
    return false;
}

// The keys folder of compctl (--keys, else ARMCTL_KEYS), absolute so that a
// host's command line names it wherever it is read; "" without keys.
std::string hostKeysDir(const GlobalOptions& options) {
    RTC::TlsKeys keys{options.keysDir, options.keysName};
    RTC::completeFromEnvironment(keys);
    if (keys.dir.empty()) return "";
    // realpath returns null when the folder cannot be resolved, for instance because it does not
    // exist; the path then goes on as it was given, possibly relative.
    char resolved[PATH_MAX];
    return realpath(keys.dir.c_str(), resolved) ? std::string(resolved) : keys.dir;
}

int run(CORBA::ORB_ptr orb, const ParseResult& parsed, std::ostream& out, std::ostream& err) {
    try {
        const Command& c = parsed.command;
        const std::string& host = parsed.options.host;
        const unsigned long timeoutMs = parsed.options.timeoutMs;
        // These verbs, and view below, take the ORB itself and are settled before a Session is
        // built; the verbs after that share the one Session.
        if (c.verb == Verb::Up || c.verb == Verb::Down) {
            // Hosts started here run with keys when compctl does.
            const std::string keysDir = hostKeysDir(parsed.options);
            if (c.verb == Verb::Up) return runUp(orb, c, host, timeoutMs, keysDir, out, err);
            return runDown(orb, c, host, timeoutMs, keysDir, out, err);
        }
        if (c.verb == Verb::View) return view::runView(orb, c, timeoutMs, out, err);
        Session session(orb, parsed.options.timeoutMs);
        const Command& command = parsed.command;
        if (command.verb == Verb::Stop)
            return runStop(session, command, parsed.options.host, out, err);
        if (command.verb == Verb::Apply)
            return runApply(session, command, parsed.options.host, out, err);
        if (command.verb == Verb::Status)
            return runStatus(session, command, parsed.options.host, out, err);
        if (command.verb == Verb::Record)
            return runRecord(session, command, parsed.options, out, err);
        if (command.verb == Verb::Play) return runPlay(session, command, out, err);
        if (command.verb == Verb::Dump)
            return runDump(session, command, parsed.options.host, out, err);
        // Returns no status, so an operation reports failure only by throwing; reaching the next
        // line means 0.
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
    // Tested on the raw words, so a keys command needs neither a parsed command line nor an ORB.
    if (isKeysCommand(args)) return runKeysCommand(args, out, err);
    const ParseResult parsed = parseCommandLine(args);
    int status = 0;
    if (answeredWithoutOrb(parsed, out, err, &status)) return status;
    RTC::TlsKeys keys{parsed.options.keysDir, parsed.options.keysName};
    RTC::completeFromEnvironment(keys);
    // Keys go in before OwnedOrb is built, because an ORB takes up its TLS set-up when it is
    // initialised. A key problem ends with 2, like a bad command line, and no ORB is made.
    if (!keys.empty()) {
        try {
            RTC::useTlsKeys(keys);
        } catch (const std::runtime_error& e) {
            err << "compctl: " << e.what() << "\n";
            return 2;
        }
    }
    try {
        const OwnedOrb orb(parsed.options.timeoutMs);
        return run(orb.get(), parsed, out, err);
    } catch (const CORBA::Exception& e) {
        // Covers the making of the ORB; run has already caught the CORBA exceptions of the command
        // itself.
        err << "compctl: the ORB failed: " << e._name() << "\n";
    }
    return 1;
}

int runCompctl(CORBA::ORB_ptr orb, const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err) {
    if (isKeysCommand(args)) return runKeysCommand(args, out, err);
    const ParseResult parsed = parseCommandLine(args);
    int status = 0;
    if (answeredWithoutOrb(parsed, out, err, &status)) return status;
    return run(orb, parsed, out, err);
}

}  // namespace compctl
