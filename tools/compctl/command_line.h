// The compctl command line: global options, then one command and its words.
// Parsing never exits and never prints: it returns the command, a help text
// or one error sentence, so any input can be fed to it.
#pragma once

#include <string>
#include <vector>

#include "command.h"

namespace compctl {

struct GlobalOptions {
    std::string host = "127.0.0.1:2810";  // --host: where names without a host live (the last)
    std::vector<std::string> hosts;       // every --host given, in order (record --all, dump)
    unsigned long timeoutMs = 2000;       // --timeout: time-out of every remote call
    std::string keysDir;                  // --keys: the system's keys folder (TLS)
    std::string keysName;                 // --as: the operator's certificate in it
};

struct ParseResult {
    enum class Kind { Run, Help, Error };
    Kind kind = Kind::Error;
    GlobalOptions options;
    Command command;   // Kind::Run; hosts resolved against options.host
    std::string text;  // Kind::Help: the help text; Kind::Error: the sentence
};

// `args` are the words after the program name.
ParseResult parseCommandLine(const std::vector<std::string>& args);

// One command from its words, the verb first, hosts left unresolved. With
// `aliases` (a wiring file) a host prefix may name an alias, and the verbs
// that make no sense in a file (list, echo, stop, apply, shutdown) are
// refused.
bool parseCommand(const std::vector<std::string>& words, const HostAliases* aliases, Command* out,
                  std::string* error);

// The help text: every command with its arguments.
std::string usageText();

}  // namespace compctl
