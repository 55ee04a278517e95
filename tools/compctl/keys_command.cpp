/*
 * Carries out the `keys` subcommands by calling the keys library and reports the result as an exit
 * status: 0 for success, 1 when the library throws KeysError, 2 for wrong usage. runKeysCommand
 * chooses the subcommand and catches the library's errors for both of them. runIssue reads all its
 * options before it calls keys::issue, so a usage error issues nothing.
 */
#include "keys_command.h"

#include <keys.h>

#include "numbers.h"

namespace compctl {

namespace {

int usageError(const std::string& why, std::ostream& err) {
    err << "compctl: keys: " << why << " (see compctl keys --help)\n";
    return 2;
}

int runIssue(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // args: keys issue DIR NAME options...
    if (args.size() < 4) return usageError("issue needs DIR and NAME", err);
    const std::string& dir = args[2];
    const std::string& name = args[3];
    bool hasRole = false;
    // Only a starting value: without --role the function returns before it is used.
    keys::Role role = keys::Role::Observer;
    keys::Validity validity;
    // Options come in pairs, and the ++i in the body steps over the value. A repeated option
    // overrides the earlier one.
    for (std::size_t i = 4; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (i + 1 >= args.size()) return usageError(option + " needs a value", err);
        const std::string& value = args[++i];
        if (option == "--role") {
            if (!keys::parseRole(value, &role))
                return usageError("unknown role '" + value + "' (host, operator or observer)", err);
            hasRole = true;
        } else if (option == "--days") {
            unsigned long days = 0;
            std::string why;
            // parseCount is given the range 1 to MAX_DAYS, and validity keeps its default unless
            // the value passes.
            if (!parseCount(value, 1, keys::MAX_DAYS, &days, &why))
                return usageError("--days: " + why, err);
            validity.days = static_cast<long>(days);
        } else {
            return usageError("unknown option '" + option + "'", err);
        }
    }
    if (!hasRole) return usageError("issue needs --role host|operator|observer", err);
    keys::issue(dir, name, role, validity);
    out << "issued " << keys::certificatePath(dir, name) << " (" << keys::roleName(role) << ", "
        << validity.days << " days) and its key\n";
    return 0;
}

}  // namespace

bool isKeysCommand(const std::vector<std::string>& args) {
    return !args.empty() && args[0] == "keys";
}

std::string keysUsage() {
    return "compctl keys init DIR\n"
           "      make the system's certificate authority in DIR (ca.crt, ca.key); an existing "
           "one is never replaced\n"
           "compctl keys issue DIR NAME --role host|operator|observer [--days N]\n"
           "      issue NAME's key and certificate (NAME.key, NAME.crt; default 365 days), "
           "signed by DIR's authority\n"
           "Private keys are created readable by their owner only (mode 0600).\n";
}

int runKeysCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // The size test comes first because args[1] needs two words. Help is also recognised as the
    // last word, so `keys issue --help` prints the usage instead of complaining about a missing
    // NAME.
    if (args.size() < 2 || args[1] == "--help" || args.back() == "--help") {
        if (args.size() < 2) return usageError("init or issue?", err);
        out << keysUsage();
        return 0;
    }
    try {
        if (args[1] == "init") {
            if (args.size() != 3) return usageError("init takes DIR alone", err);
            keys::initAuthority(args[2]);
            out << "made the authority " << keys::authorityCertificatePath(args[2])
                << " and its key\n";
            return 0;
        }
        if (args[1] == "issue") return runIssue(args, out, err);
    } catch (const keys::KeysError& e) {
        err << "compctl: keys: " << e.what() << "\n";
        return 1;
    }
    // Both known subcommands return inside the try block, so only an unknown word gets here.
    return usageError("unknown keys command '" + args[1] + "'", err);
}

}  // namespace compctl
