/*
 * Turns the words of a command line, or of one wiring file line, into a checked Command, and
 * builds the help and error texts. parseCommandLine consumes the global options before the
 * command, then parseCommand looks the verb up in a table and hands the remaining words to the
 * parser for that verb. The parsers share one Words cursor, which moves through the words and
 * keeps the error message, so a parser just returns false on a problem. Hosts the user left out
 * stay empty while parsing; resolveHosts fills them in afterwards, and parseCommand does not call
 * it itself.
 */
#include "command_line.h"

#include <rtc/Printable.h>

#include <cmath>

#include "keys_command.h"
#include "numbers.h"

namespace compctl {

namespace {

// One row per verb, used both to recognise a command and to print its help, so the syntax shown
// and the words accepted are found in the same place. The argument text is for people: the parsers
// below do not read it, so a change of syntax has to be made in both.
struct VerbInfo {
    const char* name;
    Verb verb;
    // Empty for a verb without arguments, never null: the help code reads its first character to
    // decide whether to print a separating space.
    const char* args;
    const char* what;
    bool inFile;  // allowed in a wiring file
};

// The order matters twice: the help lists the commands in this order, and infoOf falls back to the
// first row. A new Verb needs a row here and a case in parseVerb.
const VerbInfo verbs[] = {
    {"list", Verb::List, "", "components, states, rates, ports, connections, services", false},
    {"load", Verb::Load, "MODULE", "load a module (its factory) into the host", true},
    {"create", Verb::Create, "TYPE [as INST]",
     "create a component; with `as`, skip it if INST exists (required in a wiring file)", true},
    {"delete", Verb::Delete, "INST", "delete a component", true},
    {"connect", Verb::Connect, "OUT IN [--sync] [--queue N] [--keep-oldest] [--timeout-ms MS]",
     "connect an out-port to an in-port", true},
    {"disconnect", Verb::Disconnect, "OUT IN", "remove a connection", true},
    {"activate", Verb::Activate, "INST...", "activate components", true},
    {"deactivate", Verb::Deactivate, "INST...", "deactivate components", true},
    {"reset", Verb::Reset, "INST...", "reset components in error", true},
    {"rate", Verb::Rate, "INST HZ", "set a component's execution rate", true},
    {"shutdown", Verb::Shutdown, "", "shut the host down", false},
    {"write", Verb::Write, "INST.PORT V...",
     "write one sample into an in-port (12 values into a frame port must hold a rotation)", true},
    {"echo", Verb::Echo, "INST.PORT [--count N] [--wait S]",
     "print an out-port's samples with their age until N samples or Ctrl-C; gives up when no "
     "sample came in S seconds (10)",
     false},
    {"set-tool", Verb::SetTool, "INST V12", "forward kinematics: tool frame (com_fk)", true},
    {"set-trans", Verb::SetTrans, "INST V12", "coordinate transform: transform (com_ct)", true},
    {"set-param", Verb::SetParam, "INST GAIN MAX_VEL ROT_WEIGHT",
     "frame control: planner parameters (com_brisko)", true},
    {"solver-param", Verb::SolverParam, "INST DAMPING SINGULAR MAX_JOINT_VEL LENGTH_SCALE",
     "solver: parameters (com_solver)", true},
    {"solver-rest", Verb::SolverRest, "INST J1..J7 WEIGHT", "solver: rest posture (com_solver)",
     true},
    {"solver-task-frame", Verb::SolverTaskFrame, "INST V12",
     "solver: frame of the task velocities (com_solver)", true},
    {"get", Verb::Get, "INST",
     "print the component's settings, each as the set command that restores it", false},
    {"ref", Verb::Ref,
     "INST.PORT --xyz X Y Z [--abc A B C | --axis-angle X Y Z ANGLE] [--relative] "
     "[--from INST.PORT]",
     "write a reference frame given as position and angles", true},
    {"stop", Verb::Stop, "[--host H:P]... [--file FILE [--host-alias NAME=H:P]...]",
     "stop the arm: deactivate frame control and solvers, zero the simulators' velocity", false},
    {"apply", Verb::Apply, "FILE [--host-alias NAME=H:P]...",
     "apply a wiring file, doing only what differs; --host-alias moves one of its hosts", false},
    {"up", Verb::Up, "FILE [--host-alias NAME=H:P]... [--log-dir DIR] [--hang-ms MS]",
     "start the file's hosts that do not answer, apply it, and keep it applied until Ctrl-C: "
     "a host that exits or hangs (silent for MS, default 2000) is started again and restored",
     false},
    {"down", Verb::Down, "FILE [--host-alias NAME=H:P]... [--log-dir DIR]",
     "stop the arm, then shut the file's hosts down in reverse order; a host `up` started (its "
     "pid file in DIR) is waited for until its process has ended",
     false},
    {"dump", Verb::Dump, "[--host H:P]... [--file FILE [--host-alias NAME=H:P]...]",
     "write the running system of the hosts (every --host, before or after dump, and the "
     "file's, else the default host) as a wiring file that apply takes again: host lines "
     "(the file's names, else from the program), loads, creates, connections, rates, "
     "settings, activation",
     false},
    {"status", Verb::Status, "FILE [--host-alias NAME=H:P]...",
     "the file's hosts, components, connections and activation against what runs; exit 0 only "
     "when nothing differs",
     false},
    {"view", Verb::View,
     "[--http ADDRESS:PORT] [--root DIR] (FILE [--host-alias NAME=H:P]... | --host H:P...)",
     "serve the files of DIR and the hosts' out-ports over the Foxglove WebSocket protocol "
     "(foxglove.websocket.v1, topic INST.PORT) on one HTTP port (default 127.0.0.1:8080; port "
     "0: any free one) until Ctrl-C",
     false},
    {"info", Verb::Info, "FILE",
     "what a recording holds, from its summary (no host needed): channels with type, length, "
     "samples and mean rate, the time span, drops and gaps per channel, events, file size and "
     "compression",
     false},
    {"record", Verb::Record,
     "FILE [PORT...] [--all] [--duration S] [--file WIRING [--host-alias NAME=H:P]...]",
     "record out-ports (INST.PORT or H:P/INST.PORT; --all: every out-port of every --host and "
     "of the file's hosts) into FILE until Ctrl-C or S seconds; samples lost and hosts that "
     "stop answering are recorded as events; an existing FILE is replaced",
     false},
    {"play", Verb::Play, "FILE [--rate X] [--loop] [--only PORT...] [--map PORT=INST.PORT...]",
     "write recorded samples into in-ports with their recorded spacing (X times as fast) and "
     "stamps: by default into the in-ports each recorded out-port is connected to now; checks "
     "every target first and writes nothing on a mismatch",
     false},
};

// What a verb does, with the runtime's connection policy for connect.
std::string whatOf(const VerbInfo& v) {
    // The connect text is put together at run time because its defaults and limits come from the
    // RTC constants that parseConnect also checks against, so help and parser agree when these
    // change.
    if (v.verb != Verb::Connect) return v.what;
    return std::string(v.what) +
           " (remote: " + RTC::describePolicy(RTC::defaultConnectionPolicy()) + "; queue 1 to " +
           std::to_string(RTC::MAX_QUEUE_LENGTH) + ", time-out 1 to " +
           std::to_string(RTC::MAX_TIMEOUT_MS) + " ms)";
}

// The match is exact, with no abbreviations or change of case. The pointer refers to the static
// table, so it stays valid for the whole run; null means the word is no command.
const VerbInfo* findVerb(const std::string& word) {
    for (const auto& v : verbs)
        if (word == v.name) return &v;
    return nullptr;
}

const VerbInfo& infoOf(Verb verb) {
    for (const auto& v : verbs)
        if (v.verb == verb) return v;
    // Reached when a Verb has no row in the table. The reference has to refer to something, so the
    // first row stands in and the verb would be shown as `list`.
    return verbs[0];
}

std::string usageLine(const VerbInfo& v) {
    std::string line = std::string("compctl [--host H:P] [--timeout MS] ") + v.name;
    if (*v.args) line += std::string(" ") + v.args;
    return line;
}

// The words of one command after its verb, taken one by one.
class Words {
  public:
    // The word list and the verb row are kept by reference, so both must outlive this object.
    // `first` is the index of the first word to read: parseCommand passes 1 to skip the verb
    // itself. Null aliases mean the words come from the command line.
    Words(const std::vector<std::string>& words, std::size_t first, const VerbInfo& verb,
          const HostAliases* aliases)
        : m_words(words), m_next(first), m_verb(verb), m_aliases(aliases) {}

    bool done() const { return m_next >= m_words.size(); }
    std::size_t left() const { return done() ? 0 : m_words.size() - m_next; }
    // Like take(), this does not check the bounds, so a caller must have seen done() return false
    // first.
    const std::string& peek() const { return m_words[m_next]; }
    // Returns the word by reference and moves on. The reference points into the caller's list, so
    // it stays usable after later calls.
    const std::string& take() { return m_words[m_next++]; }

    // Returns false in order that a parser can write `return w.fail(...)` and record the reason
    // and stop in one step. The verb is put in front, as in "rate: the rate must be above 0 Hz".
    bool fail(const std::string& why) {
        m_error = std::string(m_verb.name) + ": " + why;
        return false;
    }
    // Adds the verb's usage from the table, since a word that is not there is best explained by
    // the whole syntax.
    bool missing(const char* what) {
        return fail(std::string("missing ") + what + " (usage: " + m_verb.name + " " + m_verb.args +
                    ")");
    }
    // The word is consumed before it is parsed, so after a failure the cursor is already past it.
    // That does no harm because the parsers stop at the first failure. An omitted host leaves
    // out->host for resolveHosts to fill.
    bool address(AddressKind kind, const char* what, Address* out) {
        if (done()) return missing(what);
        std::string why;
        if (!parseAddress(take(), kind, m_aliases, out, &why)) return fail(why);
        return true;
    }
    bool number(const char* what, double* out) {
        if (done()) return missing(what);
        std::string why;
        if (!parseNumber(take(), out, &why)) return fail(why);
        return true;
    }
    // The limits are given at the call, next to the option they belong to, for example 100 and
    // 3600000 for --hang-ms.
    bool count(unsigned long min, unsigned long max, const char* what, unsigned long* out) {
        if (done()) return missing(what);
        std::string why;
        if (!parseCount(take(), min, max, out, &why)) return fail(why);
        return true;
    }
    // Exactly `n` numbers (n = 0: one or more) up to the end.
    bool values(std::size_t n, const char* what, std::vector<double>* out) {
        // The number of words is checked before any is read, so a wrong count is reported as such
        // and not as a bad number. With n = 12 and 11 words left the message says "expected
        // exactly 12 values" and "got 11"; with n = 0 only an empty rest fails.
        if (n ? left() != n : left() == 0) {
            const std::string expected =
                n ? "exactly " + std::to_string(n) + " values" : std::string("values");
            return fail("expected " + expected + " (" + what + "), got " + std::to_string(left()));
        }
        // Reads to the last word, so callers need no end() after it. Values are appended: on a bad
        // number the ones before it stay in `out`, which is harmless as parseCommand drops the
        // unfinished Command.
        while (!done()) {
            double v;
            if (!number(what, &v)) return false;
            out->push_back(v);
        }
        return true;
    }
    // NAME=H:P after --host-alias.
    bool hostAlias(HostAliases* aliases) {
        if (done()) return missing("NAME=H:P after --host-alias");
        std::string why;
        if (!addHostAlias(take(), aliases, &why)) return fail("--host-alias: " + why);
        return true;
    }
    // Called by verbs with a fixed set of words, to turn down a surplus word instead of silently
    // ignoring it.
    bool end() {
        if (!done()) return fail("unexpected '" + peek() + "'");
        return true;
    }
    const std::string& error() const { return m_error; }

  private:
    // A reference, not a copy: the list belongs to the caller of parseCommand.
    const std::vector<std::string>& m_words;
    std::size_t m_next;
    const VerbInfo& m_verb;
    const HostAliases* m_aliases;
    std::string m_error;
};

bool parseConnect(Words& w, Command* c) {
    // Sized before parsing because address() writes through pointers to the elements. Index 0 is
    // the out-port and index 1 the in-port.
    c->targets.resize(2);
    if (!w.address(AddressKind::Port, "OUT", &c->targets[0])) return false;
    if (!w.address(AddressKind::Port, "IN", &c->targets[1])) return false;
    // Options follow the two ports in any order. A repeated --queue or --timeout-ms overwrites the
    // earlier value, and what is not given keeps the default of the policy.
    while (!w.done()) {
        const std::string option = w.take();
        if (option == "--sync") {
            c->policy.sync = true;
        } else if (option == "--keep-oldest") {
            c->policy.keepOldest = true;
        } else if (option == "--queue") {
            if (!w.count(1, RTC::MAX_QUEUE_LENGTH, "the queue length", &c->policy.queue))
                return false;
        } else if (option == "--timeout-ms") {
            if (!w.count(1, RTC::MAX_TIMEOUT_MS, "the time-out in ms", &c->policy.timeoutMs))
                return false;
        } else {
            return w.fail("unknown option '" + option + "'");
        }
    }
    return true;
}

// `what` names the whole option, so if a number is absent the message shows the full form, such as
// "--xyz X Y Z", and not just the coordinate.
bool parseTriple(Words& w, const char* what, double out[3]) {
    for (int i = 0; i < 3; ++i)
        if (!w.number(what, &out[i])) return false;
    return true;
}

bool parseRef(Words& w, Command* c) {
    c->targets.resize(1);
    if (!w.address(AddressKind::Port, "INST.PORT", &c->targets[0])) return false;
    RefSpec& r = c->ref;
    bool haveXyz = false;
    while (!w.done()) {
        const std::string option = w.take();
        if (option == "--xyz") {
            if (!parseTriple(w, "--xyz X Y Z", r.xyz)) return false;
            haveXyz = true;
        } else if (option == "--abc" || option == "--axis-angle") {
            // Rotation::None doubles as "no rotation seen yet", so a second --abc is refused just
            // like --abc together with --axis-angle.
            if (r.rotation != RefSpec::Rotation::None)
                return w.fail("give one rotation: --abc or --axis-angle, once");
            if (option == "--abc") {
                r.rotation = RefSpec::Rotation::Abc;
                if (!parseTriple(w, "--abc A B C", r.abc)) return false;
            } else {
                r.rotation = RefSpec::Rotation::AxisAngle;
                if (!parseTriple(w, "--axis-angle X Y Z ANGLE", r.axis)) return false;
                if (!w.number("--axis-angle X Y Z ANGLE", &r.angle)) return false;
                // A zero axis gives no direction to turn about, which matters only if there is a
                // turn: `0 0 0 0` is accepted as no rotation, while `0 0 0 1.5` is refused.
                if (r.axis[0] == 0 && r.axis[1] == 0 && r.axis[2] == 0 && r.angle != 0)
                    return w.fail("the rotation axis is zero");
            }
        } else if (option == "--relative") {
            r.relative = true;
        } else if (option == "--from") {
            if (!w.address(AddressKind::Port, "the port after --from", &r.from)) return false;
            r.haveFrom = true;
        } else {
            return w.fail("unknown option '" + option + "'");
        }
    }
    // These checks come after the loop because the options may stand in any order: `--from a.b
    // --xyz 0 0 0.1 --relative` is valid although --from is read before --relative.
    if (!haveXyz) return w.fail("missing --xyz X Y Z");
    if (r.haveFrom && !r.relative) return w.fail("--from needs --relative");
    // A relative reference without a rotation is complete, since it offsets an existing pose. An
    // absolute one has no orientation to start from, so it must state one.
    if (!r.relative && r.rotation == RefSpec::Rotation::None)
        return w.fail("an absolute reference needs --abc or --axis-angle");
    return true;
}

bool parseStop(Words& w, Command* c) {
    // Used for both stop and dump, which take the same options. Hosts from --host add up, while a
    // second --file replaces the first.
    while (!w.done()) {
        const std::string option = w.take();
        if (option == "--host") {
            if (w.done()) return w.missing("H:P after --host");
            std::string why;
            // The host is checked with peek() and then stored with take(), so the list holds
            // checked entries only.
            if (!checkHostPort(w.peek(), &why)) return w.fail(why);
            c->stopHosts.push_back(w.take());
        } else if (option == "--file") {
            if (w.done()) return w.missing("FILE after --file");
            c->file = w.take();
        } else if (option == "--host-alias") {
            if (!w.hostAlias(&c->hostAliases)) return false;
        } else {
            return w.fail("unknown option '" + option + "'");
        }
    }
    // Aliases replace addresses of `host` lines in a wiring file, so without a file they would
    // have no effect. The check waits until the end because --host-alias may come before --file.
    if (!c->hostAliases.empty() && c->file.empty()) return w.fail("--host-alias needs --file");
    return true;
}

bool parseApply(Words& w, Command* c) {
    if (w.done()) return w.missing("FILE");
    c->file = w.take();
    while (!w.done()) {
        const std::string option = w.take();
        if (option != "--host-alias") return w.fail("unexpected '" + option + "'");
        if (!w.hostAlias(&c->hostAliases)) return false;
    }
    return true;
}

// up/down/status FILE with their options.
bool parseSupervise(Words& w, Command* c) {
    // Relies on c->verb, which parseCommand sets before any parser runs, to decide which options
    // are allowed: --log-dir for up and down, --hang-ms for up, and --host-alias for status as
    // well.
    if (w.done()) return w.missing("FILE");
    c->file = w.take();
    while (!w.done()) {
        const std::string option = w.take();
        if (option == "--host-alias") {
            if (!w.hostAlias(&c->hostAliases)) return false;
        } else if ((c->verb == Verb::Up || c->verb == Verb::Down) && option == "--log-dir") {
            if (w.done()) return w.missing("DIR after --log-dir");
            c->logDir = w.take();
        } else if (c->verb == Verb::Up && option == "--hang-ms") {
            // Between a tenth of a second and one hour.
            if (!w.count(100, 3600000, "MS after --hang-ms", &c->hangMs)) return false;
        } else {
            return w.fail("unexpected '" + option + "'");
        }
    }
    return true;
}

// view: the hosts from a file or from --host, where to listen and what to serve.
bool parseView(Words& w, Command* c) {
    while (!w.done()) {
        const std::string word = w.take();
        if (word == "--http") {
            if (w.done()) return w.missing("ADDRESS:PORT after --http");
            std::string why;
            const std::string& address = w.peek();
            // Splitting at the last colon keeps an address that has colons of its own in one
            // piece: `[::1]:8080` gives `[::1]` and `8080`.
            const auto colon = address.rfind(':');
            unsigned long port = 0;
            // A colon at index 0 means an empty address, so `:8080` is refused; to listen on a
            // chosen interface it has to be written out. Port 0 is allowed here and asks for a
            // free port.
            if (colon == std::string::npos || colon == 0 ||
                !parseCount(address.substr(colon + 1), 0, 65535, &port, &why))
                return w.fail("--http takes ADDRESS:PORT (port 0 to 65535), not '" + address + "'");
            c->http = w.take();
        } else if (word == "--root") {
            if (w.done()) return w.missing("DIR after --root");
            c->root = w.take();
        } else if (word == "--host") {
            if (w.done()) return w.missing("H:P after --host");
            std::string why;
            if (!checkHostPort(w.peek(), &why)) return w.fail(why);
            c->stopHosts.push_back(w.take());
        } else if (word == "--host-alias") {
            if (!w.hostAlias(&c->hostAliases)) return false;
        } else if (word.rfind("--", 0) == 0) {
            // This branch has to come before the one for the file name, or a mistyped option would
            // be taken for the wiring file.
            return w.fail("unknown option '" + word + "'");
        } else {
            if (!c->file.empty()) return w.fail("give one wiring file");
            c->file = word;
        }
    }
    // The two sides are equal when both the file and the hosts were given or when neither was, so
    // one comparison covers both mistakes.
    if (c->file.empty() == c->stopHosts.empty())
        return w.fail("give either a wiring file or --host H:P (one or more)");
    if (!c->hostAliases.empty() && c->file.empty()) return w.fail("--host-alias needs a file");
    return true;
}

// A recorded port as a recording names it: "INST.PORT", no host.
bool recordedPort(Words& w, const std::string& word, std::string* out) {
    // The word is passed in and not taken from `w`, because --map has already cut it out of a
    // PORT=INST.PORT pair. `w` serves only to record the error.
    Address port;
    std::string why;
    // Parsed without aliases: a recording names its ports without a host, so an alias prefix has
    // no meaning here and any host found is refused below.
    if (!parseAddress(word, AddressKind::Port, nullptr, &port, &why)) return w.fail(why);
    if (!port.host.empty()) return w.fail("'" + word + "': a recorded port is INST.PORT, no host");
    *out = port.local();
    return true;
}

bool parseRecord(Words& w, Command* c) {
    if (w.done()) return w.missing("FILE");
    c->recording = w.take();
    while (!w.done()) {
        const std::string word = w.take();
        if (word == "--all") {
            c->allPorts = true;
        } else if (word == "--duration") {
            if (!w.number("S after --duration", &c->durationS)) return false;
            // Written as a negated comparison so that NaN, which compares false with everything,
            // is refused too.
            if (!(c->durationS > 0)) return w.fail("the duration must be above 0 s");
        } else if (word == "--file") {
            if (w.done()) return w.missing("WIRING after --file");
            c->file = w.take();
        } else if (word == "--host-alias") {
            if (!w.hostAlias(&c->hostAliases)) return false;
        } else if (word.rfind("--", 0) == 0) {
            return w.fail("unknown option '" + word + "'");
        } else {
            // The element is added first and then filled in place. Its host may stay empty, in
            // which case resolveHosts puts in the default host.
            c->targets.emplace_back();
            std::string why;
            if (!parseAddress(word, AddressKind::Port, nullptr, &c->targets.back(), &why))
                return w.fail(why);
        }
    }
    if (!c->hostAliases.empty() && c->file.empty()) return w.fail("--host-alias needs --file");
    // The file tells --all on which further hosts to look for out-ports. Ports listed one by one
    // carry their own host, so the file alone would add nothing.
    if (!c->file.empty() && !c->allPorts) return w.fail("--file needs --all");
    if (c->targets.empty() && !c->allPorts) return w.missing("PORT or --all");
    return true;
}

bool parsePlay(Words& w, Command* c) {
    if (w.done()) return w.missing("FILE");
    c->recording = w.take();
    // Tells whether another word belongs to the current --only or --map. The list ends at the end
    // of the words or at the next one starting with `--`, so `--only a.x b.y --loop` reads two
    // ports and then an option.
    auto arguments = [&w] { return !w.done() && w.peek().rfind("--", 0) != 0; };
    while (!w.done()) {
        const std::string option = w.take();
        if (option == "--rate") {
            if (!w.number("X after --rate", &c->rate)) return false;
            // NaN fails the first test and infinity the second, so the rate is a usable factor for
            // the recorded spacing.
            if (!(c->rate > 0) || !std::isfinite(c->rate))
                return w.fail("the rate must be a number above 0");
        } else if (option == "--loop") {
            c->loop = true;
        } else if (option == "--only") {
            // Checked before the loop, which would otherwise accept an option without any port and
            // leave the selection empty.
            if (!arguments()) return w.missing("PORT after --only");
            while (arguments()) {
                c->only.emplace_back();
                if (!recordedPort(w, w.take(), &c->only.back())) return false;
            }
        } else if (option == "--map") {
            if (!arguments()) return w.missing("PORT=INST.PORT after --map");
            while (arguments()) {
                const std::string pair = w.take();
                // Cut at the first `=`: `a.out=b.in` gives the recorded port `a.out` and the
                // target `b.in`.
                const auto equals = pair.find('=');
                if (equals == std::string::npos)
                    return w.fail("'" + pair + "': expected PORT=INST.PORT after --map");
                c->map.emplace_back();
                // The two sides follow different rules: the recorded port must have no host, while
                // the target may name one and otherwise gets the default from resolveHosts.
                if (!recordedPort(w, pair.substr(0, equals), &c->map.back().first)) return false;
                std::string why;
                if (!parseAddress(pair.substr(equals + 1), AddressKind::Port, nullptr,
                                  &c->map.back().second, &why))
                    return w.fail(why);
            }
        } else {
            return w.fail("unknown option '" + option + "'");
        }
    }
    return true;
}

// Verbs of one component and a fixed number of values.
bool parseComponentValues(Words& w, Command* c, std::size_t n, const char* what) {
    // Component first, then the values: if the address fails, && skips the values and the first
    // error is the one reported.
    c->targets.resize(1);
    return w.address(AddressKind::Component, "INST", &c->targets[0]) &&
           w.values(n, what, &c->values);
}

// A file path rather than a module name, with or without a host: it starts
// with '/' or '.', or has a folder after the host.
bool isModulePath(const std::string& word) {
    if (word.empty()) return false;
    if (word[0] == '/' || word[0] == '.') return true;
    // One slash can be the one between host and name, so `h:2810/mod` counts as a module name. A
    // second slash means a folder after the host: `h:2810/lib/mod` is a path.
    const auto slash = word.find('/');
    return slash != std::string::npos && word.find('/', slash + 1) != std::string::npos;
}

bool parseVerb(Words& w, Command* c) {
    // There is no default case, so compilers that warn about unhandled enumerators can point out a
    // Verb that was added without a parser.
    switch (c->verb) {
        case Verb::List:
        case Verb::Shutdown:
            return w.end();
        case Verb::Get:
            c->targets.resize(1);
            return w.address(AddressKind::Component, "INST", &c->targets[0]) && w.end();
        case Verb::Load:
            // Looks at the word without taking it, as the shared code below still has to read it.
            // With no word left the test is skipped and address() reports the missing MODULE.
            if (!w.done() && isModulePath(w.peek()))
                return w.fail("'" + w.peek() +
                              "' is a path: a host loads a module only by its name (MODULE or "
                              "HOST:PORT/MODULE), from its own module folders");
            [[fallthrough]];
        case Verb::Delete:
            c->targets.resize(1);
            // Shared by load and delete, which both take a single name; only the word used in the
            // error message differs.
            return w.address(AddressKind::Component, c->verb == Verb::Load ? "MODULE" : "INST",
                             &c->targets[0]) &&
                   w.end();
        case Verb::Create:
            c->targets.resize(1);
            if (!w.address(AddressKind::Component, "TYPE", &c->targets[0])) return false;
            // Without `as` the instance keeps its initial value, and the caller can tell from this
            // that no name was given.
            if (!w.done()) {
                if (w.take() != "as") return w.fail("expected `as INST` after the type");
                Address name;
                if (!w.address(AddressKind::Component, "INST after as", &name)) return false;
                // The component is created on the host given with TYPE, so a host on the instance
                // name could contradict it. Only the name part is kept.
                if (!name.host.empty()) return w.fail("the instance after `as` takes no host");
                c->instance = name.instance;
            }
            return w.end();
        case Verb::Connect:
            return parseConnect(w, c);
        case Verb::Disconnect:
            c->targets.resize(2);
            return w.address(AddressKind::Port, "OUT", &c->targets[0]) &&
                   w.address(AddressKind::Port, "IN", &c->targets[1]) && w.end();
        case Verb::Activate:
        case Verb::Deactivate:
        case Verb::Reset:
            if (w.done()) return w.missing("INST");
            while (!w.done()) {
                // The pointer to back() is taken anew in each round, because emplace_back may move
                // the elements to new storage.
                c->targets.emplace_back();
                if (!w.address(AddressKind::Component, "INST", &c->targets.back())) return false;
            }
            return true;
        case Verb::Rate:
            if (!parseComponentValues(w, c, 1, "HZ")) return false;
            // values[0] exists here because parseComponentValues returned true only after reading
            // exactly one number. The negated form also refuses NaN.
            if (!(c->values[0] > 0)) return w.fail("the rate must be above 0 Hz");
            return true;
        case Verb::Write:
            c->targets.resize(1);
            // A count of 0 means one or more values: how many the port needs depends on its type,
            // which is not known while parsing.
            return w.address(AddressKind::Port, "INST.PORT", &c->targets[0]) &&
                   w.values(0, "the sample", &c->values);
        case Verb::Echo:
            c->targets.resize(1);
            if (!w.address(AddressKind::Port, "INST.PORT", &c->targets[0])) return false;
            while (!w.done()) {
                const std::string option = w.take();
                if (option == "--count") {
                    if (!w.count(1, 1000000000, "N after --count", &c->count)) return false;
                } else if (option == "--wait") {
                    // The upper limit is one day in seconds.
                    if (!w.count(1, 86400, "S after --wait", &c->waitS)) return false;
                } else {
                    return w.fail("unknown option '" + option + "'");
                }
            }
            return true;
        case Verb::SetTool:
        case Verb::SetTrans:
        case Verb::SolverTaskFrame:
            // 9 rotation values and 3 for the position make the 12.
            return parseComponentValues(w, c, 12, "a frame: rotation row by row, then position");
        case Verb::SetParam:
            return parseComponentValues(w, c, 3, "GAIN MAX_VEL ROT_WEIGHT");
        case Verb::SolverParam:
            return parseComponentValues(w, c, 4, "DAMPING SINGULAR MAX_JOINT_VEL LENGTH_SCALE");
        case Verb::SolverRest:
            // Seven joint values and one weight make the 8.
            return parseComponentValues(w, c, 8, "J1..J7 WEIGHT");
        case Verb::Ref:
            return parseRef(w, c);
        case Verb::Stop:
        case Verb::Dump:
            return parseStop(w, c);
        case Verb::Apply:
            return parseApply(w, c);
        case Verb::Up:
        case Verb::Down:
        case Verb::Status:
            return parseSupervise(w, c);
        case Verb::View:
            return parseView(w, c);
        case Verb::Info:
            if (w.done()) return w.missing("FILE");
            c->file = w.take();
            return w.end();
        case Verb::Record:
            return parseRecord(w, c);
        case Verb::Play:
            return parsePlay(w, c);
    }
    // Reached only by a value outside the cases above.
    return w.fail("not a command");
}

}  // namespace

const char* verbName(Verb verb) { return infoOf(verb).name; }

// Translates the parsed options into the runtime's own type. The casts to CORBA::ULong may narrow,
// so they rely on the limits parseConnect has set for the queue length and the time-out.
RTC::ConnectionPolicy toRuntimePolicy(const ConnectPolicy& p) {
    RTC::ConnectionPolicy policy;
    policy.mode = p.sync ? RTC::SEND_SYNC : RTC::SEND_ASYNC;
    policy.queue_length = static_cast<CORBA::ULong>(p.queue);
    policy.on_full = p.keepOldest ? RTC::KEEP_OLDEST : RTC::KEEP_NEWEST;
    policy.timeout_ms = static_cast<CORBA::ULong>(p.timeoutMs);
    return policy;
}

// Fills in only hosts that are empty, so a host given in a name always wins over the default, and
// a second call changes nothing once the hosts are set. stopHosts is left alone.
void resolveHosts(Command* command, const std::string& defaultHost) {
    if (command->host.empty()) command->host = defaultHost;
    for (auto& t : command->targets)
        if (t.host.empty()) t.host = defaultHost;
    // Without --from there is no port to complete, so its host stays as it is.
    if (command->ref.haveFrom && command->ref.from.host.empty())
        command->ref.from.host = defaultHost;
    // Only the target side has a host to fill; the recorded side is a plain INST.PORT string.
    for (auto& [recorded, in] : command->map)
        if (in.host.empty()) in.host = defaultHost;
}

// `aliases` also selects the mode: any non-null pointer, even to an empty set, means the words
// come from a wiring file, which rules out verbs not marked for it. On failure *error is set and
// *out is left untouched.
bool parseCommand(const std::vector<std::string>& words, const HostAliases* aliases, Command* out,
                  std::string* error) {
    if (words.empty()) {
        *error = "no command given (try --help)";
        return false;
    }
    const VerbInfo* verb = findVerb(words[0]);
    if (!verb) {
        *error = "unknown command '" + words[0] + "' (try --help)";
        return false;
    }
    if (aliases && !verb->inFile) {
        *error = std::string("'") + verb->name + "' cannot be used in a wiring file";
        return false;
    }
    // Parsed into a local object and copied out only on success, so the caller never sees a
    // half-filled command.
    Command c;
    // Must be set before parseVerb, which switches on it, and before the parsers that allow
    // options by verb.
    c.verb = verb->verb;
    Words w(words, 1, *verb, aliases);
    if (!parseVerb(w, &c)) {
        *error = w.error();
        return false;
    }
    *out = c;
    return true;
}

namespace {

// What a wiring file holds: in --help, and in the help of the verbs that read one.
std::string wiringFileHelp() {
    // Kept in one function so that the full help and the help of single verbs show the same text.
    return "Wiring file (apply, stop --file, up, down, status, dump): one command per line as\n"
           "above, # comments, `host NAME H:P` defines an alias usable as NAME/INST.PORT;\n"
           "`host NAME H:P run PROGRAM ARGS...` also says how `up` starts that host:\n"
           "PROGRAM without a folder is looked up beside compctl, then on PATH, and is\n"
           "given `--endpoint H:P` (so ARGS hold no --endpoint); when compctl runs with\n"
           "--keys DIR (or ARMCTL_KEYS) also `--keys DIR --as NAME`, its own key\n"
           "(`compctl keys issue DIR NAME --role host`; up refuses to start without it),\n"
           "and never the operator's ARMCTL_KEYS or ARMCTL_AS. create needs\n"
           "`as INST`. --host-alias NAME=H:P (repeatable) puts H:P in place of the\n"
           "address of the file's `host NAME` line, so one file serves hosts on other\n"
           "ports; naming an alias the file does not define is an error. The whole file\n"
           "is checked first. Re-applying skips a load whose factory exists, a create\n"
           "whose instance exists, an existing connection, a disconnect of a missing one\n"
           "and an activate of an active component.\n";
}

}  // namespace

std::string usageText() {
    // Built anew on each call, because the keys section and the connect defaults come from
    // functions. The names, arguments and descriptions of the commands are taken from the table,
    // so they need no second list here.
    std::string text =
        "compctl: operate the arm's component hosts.\n"
        "\n"
        "Global options (before the command):\n"
        "  --host H:P     host of names given without one (default 127.0.0.1:2810)\n"
        "  --timeout MS   time-out of every remote call (default 2000)\n"
        "  --keys DIR     the system's keys folder (or ARMCTL_KEYS): connect over TLS\n"
        "  --as NAME      the certificate to connect with, DIR/NAME.crt (or ARMCTL_AS)\n"
        "  --help         this text; CMD --help: one command\n"
        "\n"
        "Keys (no host needed):\n" +
        keysUsage() +
        "\n"
        "Names: INST or INST.PORT on the default host, H:P/INST.PORT on another one.\n"
        "Frames are 12 values: the rotation row by row, then the position.\n"
        "A write of 12 values into a frame port (named `frame` or ending in `_frm`)\n"
        "is refused unless the rotation is orthonormal with determinant +1 (1e-6).\n"
        "\n"
        "Commands:\n";
    for (const auto& v : verbs) {
        text += std::string("  ") + v.name + (*v.args ? " " : "") + v.args + "\n";
        text += "      " + whatOf(v) + "\n";
    }
    text +=
        "\n"
        "ref: --abc gives m = ma(A) mb(B) mc(C) (rad); --axis-angle a rotation of ANGLE\n"
        "(rad) about the axis. --relative offsets the current tool point by X Y Z and\n"
        "turns the current orientation about the base axes through that point; the\n"
        "current pose is one sample of --from (default: the out-port connected to the\n"
        "same component's cur_frm on its host).\n"
        "\n" +
        wiringFileHelp() +
        "\n"
        "Exit status: 0 done, 1 an operation failed, 2 bad command line or file.\n";
    return text;
}

namespace {

// Error paths return with the text set and the kind untouched, so they depend on the kind a new
// ParseResult starts with. Only the help paths and the very end change it.
ParseResult parseWords(const std::vector<std::string>& args) {
    ParseResult result;
    std::size_t i = 0;
    // Takes options up to the first word without a leading `--`, which is the command. For `--host
    // h:1 list` the body reads index 0 and moves on to 1 for the value, the loop step goes to 2,
    // and `list` ends the loop.
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        const std::string& option = args[i];
        if (option == "--help") {
            result.kind = ParseResult::Kind::Help;
            result.text = usageText();
            return result;
        }
        // Unknown names are turned down before the value is looked at, so the code below may
        // assume one of the four options that take a value.
        if (option != "--host" && option != "--timeout" && option != "--keys" && option != "--as") {
            result.text = "unknown option '" + option + "' (try --help)";
            return result;
        }
        if (i + 1 >= args.size()) {
            result.text = option + " needs a value";
            return result;
        }
        // The next word is taken as the value whatever it looks like, so in `--as --help` the
        // second word is the name and not a request for help.
        const std::string& value = args[++i];
        std::string why;
        if (option == "--host" && !checkHostPort(value, &why)) {
            result.text = "--host: " + why;
            return result;
        }
        if (option == "--host") {
            // Of several --host options the last one becomes the default host, while the list
            // keeps all of them in order for commands that work on more than one.
            result.options.host = value;
            result.options.hosts.push_back(value);
        }
        if (option == "--keys") result.options.keysDir = value;
        if (option == "--as") result.options.keysName = value;
        // From 1 ms to one hour.
        if (option == "--timeout" &&
            !parseCount(value, 1, 3600000, &result.options.timeoutMs, &why)) {
            result.text = "--timeout: " + why;
            return result;
        }
    }
    const std::vector<std::string> words(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    // Tested before the command is parsed, so help is given even if the other arguments are
    // missing or wrong, as in `connect a.out --help`. An unknown command falls through to
    // parseCommand, which reports it.
    if (words.size() >= 2 && words.back() == "--help") {
        if (const VerbInfo* v = findVerb(words[0])) {
            result.kind = ParseResult::Kind::Help;
            result.text = usageLine(*v) + "\n  " + whatOf(*v) + "\n";
            if (v->verb == Verb::Apply || v->verb == Verb::Up || v->verb == Verb::Down ||
                v->verb == Verb::Status || v->verb == Verb::Dump)
                result.text += "\n" + wiringFileHelp();
            return result;
        }
    }
    // No aliases are passed, which marks the words as coming from the command line and allows all
    // verbs. An error text goes straight into the result.
    if (!parseCommand(words, nullptr, &result.command, &result.text)) return result;
    if (result.command.verb == Verb::Dump) {
        // dump reads every host given, before the verb as after it.
        auto& hosts = result.command.stopHosts;
        // Inserted at the front to keep the order typed: `--host a:1 dump --host b:2` gives a:1,
        // then b:2. A host given in both places appears twice. If no host was given the list stays
        // as it is.
        hosts.insert(hosts.begin(), result.options.hosts.begin(), result.options.hosts.end());
    }
    // Runs once parsing has succeeded, with the last --host or else the initial value of the
    // option as the default.
    resolveHosts(&result.command, result.options.host);
    result.kind = ParseResult::Kind::Run;
    return result;
}

}  // namespace

ParseResult parseCommandLine(const std::vector<std::string>& args) {
    ParseResult result = parseWords(args);
    // Error texts quote words as the user typed them, which may hold characters unfit for a
    // terminal, so they pass through RTC::printable. Help text is passed on unchanged.
    if (result.kind == ParseResult::Kind::Error) result.text = RTC::printable(result.text);
    return result;
}

}  // namespace compctl
