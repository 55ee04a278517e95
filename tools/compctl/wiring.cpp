/*
 * Turns wiring text into a Wiring. Each line loses its comment, is split at whitespace and is then
 * either a host line, which adds an alias, or a command that parseCommand reads with the aliases
 * gathered so far, so it sees only those from lines above. The result is built in a local and
 * assigned to the caller's object once the whole text and the overrides have passed, so a failure
 * sets the error and leaves *out as it was. The load functions read a file and pass its text on.
 */
#include "wiring.h"

#include <rtc/Printable.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "command_line.h"

namespace compctl {

namespace {

// An empty host only raises the default-host flag; others are kept once each, in the order they
// first appear.
void noteHost(const std::string& host, Wiring* w) {
    if (host.empty()) {
        w->usesDefaultHost = true;
    } else if (std::find(w->hosts.begin(), w->hosts.end(), host) == w->hosts.end()) {
        w->hosts.push_back(host);
    }
}

// `host NAME H:P [run PROGRAM ARGS...]`.
bool parseHostLine(const std::vector<std::string>& words, const HostAliases& overrides,
                   DeclaredHost* host, std::string* why) {
    // The fourth word, if present, has to be `run`: `host a h:1` passes, `host a h:1 go` gets the
    // usage message.
    const bool hasRun = words.size() > 3 && words[3] == "run";
    if (words.size() < 3 || (words.size() > 3 && !hasRun)) {
        *why = "write `host NAME H:P [run PROGRAM ARGS...]`";
        return false;
    }
    if (!isHostAliasName(words[1])) {
        *why = "'" + words[1] + "' is not a host alias (letters, digits, _ -)";
        return false;
    }
    if (!checkHostPort(words[2], why)) return false;
    if (hasRun && words.size() == 4) {
        *why = "`run` needs the program that starts host " + words[1];
        return false;
    }
    // Word 4 is the program, so its arguments start at 5; a line without a run part skips this
    // loop.
    for (std::size_t i = 5; i < words.size(); ++i) {
        std::string lower = words[i];
        // The cast to unsigned char matters: tolower is undefined for negative values, which a
        // plain char can hold for non-ASCII bytes.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "--endpoint" || lower == "-orbendpoint") {
            *why = "leave " + words[i] + " out of the run part: host " + words[1] +
                   " is started with --endpoint and the address of its line";
            return false;
        }
    }
    host->name = words[1];
    const auto override = overrides.find(words[1]);
    // The override wins, but the line's own address must still have passed the check above.
    host->address = override != overrides.end() ? override->second : words[2];
    if (hasRun) {
        host->program = words[4];
        // At least five words are certain here, so begin() + 5 is valid; with exactly five the
        // argument list is empty.
        host->args.assign(words.begin() + 5, words.end());
    }
    return true;
}

bool parseLines(const std::string& text, const std::string& fileName, const HostAliases& overrides,
                Wiring* out, std::string* error) {
    Wiring wiring;
    HostAliases aliases;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // The cut is made at the first `#` even inside a word: `create a#b` is read as `create a`.
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream split(line);
        std::vector<std::string> words;
        for (std::string word; split >> word;) words.push_back(word);
        if (words.empty()) continue;

        const std::string where = fileName + ":" + std::to_string(number) + ": ";
        std::string why;
        if (words[0] == "host") {
            DeclaredHost host;
            if (!parseHostLine(words, overrides, &host, &why)) {
                *error = where + why;
                return false;
            }
            if (aliases.count(host.name)) {
                *error = where + "host alias '" + host.name + "' is already defined";
                return false;
            }
            host.line = number;
            aliases[host.name] = host.address;
            wiring.declaredHosts.push_back(host);
            continue;
        }
        Command command;
        if (!parseCommand(words, &aliases, &command, &why)) {
            *error = where + why;
            return false;
        }
        if (command.verb == Verb::Create && command.instance.empty()) {
            *error = where + "create needs `as INST` in a wiring file, e.g. `create " +
                     command.targets[0].instance + " as " + command.targets[0].instance + "0`";
            return false;
        }
        for (const auto& t : command.targets) noteHost(t.host, &wiring);
        if (command.ref.haveFrom) noteHost(command.ref.from.host, &wiring);
        wiring.steps.push_back({number, command});
    }
    // Overrides can only be checked after the last line, when all aliases are known. The first one
    // without a match ends the parse.
    for (const auto& override : overrides) {
        if (aliases.count(override.first)) continue;
        std::string defined;
        for (const auto& alias : aliases) defined += (defined.empty() ? "" : ", ") + alias.first;
        *error = fileName + ": there is no host alias '" + override.first + "' to override (" +
                 (defined.empty() ? "it defines none" : "it defines " + defined) + ")";
        return false;
    }
    *out = wiring;
    return true;
}

}  // namespace

bool parseWiring(const std::string& text, const std::string& fileName, const HostAliases& overrides,
                 Wiring* out, std::string* error) {
    // Messages quote words from the file, so they pass through printable here, in one place for
    // every failure of parseLines.
    if (parseLines(text, fileName, overrides, out, error)) return true;
    *error = RTC::printable(*error);
    return false;
}

bool parseWiring(const std::string& text, const std::string& fileName, Wiring* out,
                 std::string* error) {
    return parseWiring(text, fileName, {}, out, error);
}

bool loadWiring(const std::string& path, const HostAliases& overrides, Wiring* out,
                std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read wiring file '" + path + "'";
        return false;
    }
    // An empty file gives empty text, which parses to an empty Wiring unless there are overrides.
    std::ostringstream text;
    text << in.rdbuf();
    return parseWiring(text.str(), path, overrides, out, error);
}

bool loadWiring(const std::string& path, Wiring* out, std::string* error) {
    return loadWiring(path, {}, out, error);
}

}  // namespace compctl
