#include "wiring.h"

#include <rtc/Printable.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "command_line.h"

namespace compctl {

namespace {

void noteHost(const std::string& host, Wiring* w) {
    if (host.empty()) {
        w->usesDefaultHost = true;
    } else if (std::find(w->hosts.begin(), w->hosts.end(), host) == w->hosts.end()) {
        w->hosts.push_back(host);
    }
}

bool parseLines(const std::string& text, const std::string& fileName, const HostAliases& overrides,
                Wiring* out, std::string* error) {
    Wiring wiring;
    HostAliases aliases;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream split(line);
        std::vector<std::string> words;
        for (std::string word; split >> word;) words.push_back(word);
        if (words.empty()) continue;

        const std::string where = fileName + ":" + std::to_string(number) + ": ";
        std::string why;
        if (words[0] == "host") {
            if (words.size() != 3) {
                *error = where + "write `host NAME H:P`";
                return false;
            }
            if (!isHostAliasName(words[1])) {
                *error = where + "'" + words[1] + "' is not a host alias (letters, digits, _ -)";
                return false;
            }
            if (aliases.count(words[1])) {
                *error = where + "host alias '" + words[1] + "' is already defined";
                return false;
            }
            if (!checkHostPort(words[2], &why)) {
                *error = where + why;
                return false;
            }
            const auto override = overrides.find(words[1]);
            aliases[words[1]] = override != overrides.end() ? override->second : words[2];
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
    std::ostringstream text;
    text << in.rdbuf();
    return parseWiring(text.str(), path, overrides, out, error);
}

bool loadWiring(const std::string& path, Wiring* out, std::string* error) {
    return loadWiring(path, {}, out, error);
}

}  // namespace compctl
