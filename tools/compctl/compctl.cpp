#include "compctl.h"

#include "command_line.h"
#include "fleet.h"
#include "operations.h"

namespace compctl {

int runCompctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const ParseResult parsed = parseCommandLine(args);
    if (parsed.kind == ParseResult::Kind::Help) {
        out << parsed.text;
        return 0;
    }
    if (parsed.kind == ParseResult::Kind::Error) {
        err << "compctl: " << parsed.text << "\n";
        return 2;
    }
    try {
        Session session(parsed.options.timeoutMs);
        const Command& command = parsed.command;
        if (command.verb == Verb::Stop)
            return runStop(session, command, parsed.options.host, out, err);
        if (command.verb == Verb::Apply)
            return runApply(session, command, parsed.options.host, out, err);
        runOperation(session, command, out);
        return 0;
    } catch (const Failure& f) {
        err << "compctl: " << f.what() << "\n";
    } catch (const CORBA::Exception& e) {
        err << "compctl: the ORB failed: " << e._name() << "\n";
    }
    return 1;
}

}  // namespace compctl
