// The command line: what each good line parses into, the one sentence a bad
// line gets, and the number and address grammars underneath.
#include <gtest/gtest.h>

#include <sstream>

#include "command_line.h"
#include "numbers.h"

namespace compctl {
namespace {

// Cuts at whitespace only: there is no quoting, so a table line cannot hold an empty word or a
// word with a space or newline in it. The empty line gives no words at all, which is how the "no
// command given" case reaches the parser. Words with control characters are therefore handed to
// parseCommandLine directly, without this helper.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A command as one line of text, so a table can state what it expects.
std::string render(const ParseResult& r) {
    // The order of the pieces below is fixed, and the expected strings of the table depend on it.
    // Numbers print with the stream's default six significant digits, so -2e1 shows as -20 and
    // 1234567 would show as 1.23457e+06; keep table values short enough to print exactly. Flags
    // print as 0 or 1.
    std::ostringstream out;
    const Command& c = r.command;
    // The host after @ is the one that targets without a host of their own fall back to. With
    // `--host a:1 --host b:2 record ...` it is b:2, the last one given.
    out << verbName(c.verb) << " @" << c.host << " t=" << r.options.timeoutMs;
    for (const auto& t : c.targets) out << " " << t.host << "/" << t.local();
    if (!c.instance.empty()) out << " as " << c.instance;
    for (const double v : c.values) out << " " << v;
    // Settings that belong to one verb are printed for that verb alone, so the other expected
    // strings need not repeat them. They are printed even when the line does not give them, which
    // pins the defaults: a plain connect must show sync=0 queue=8 oldest=0 ms=500.
    if (c.verb == Verb::Connect)
        out << " sync=" << c.policy.sync << " queue=" << c.policy.queue
            << " oldest=" << c.policy.keepOldest << " ms=" << c.policy.timeoutMs;
    // count=0 stands for a line without --count: the option itself refuses 0, as the bad lines
    // check, so the two cannot be confused.
    if (c.verb == Verb::Echo) out << " count=" << c.count << " wait=" << c.waitS;
    // An empty root still prints its key, hence the `root= file=w.txt` in the expected text of a
    // view without --root.
    if (c.verb == Verb::View) out << " http=" << c.http << " root=" << c.root;
    // The rotation is printed as the number of its enumerator: 0 when neither rotation option is
    // given, 1 for --abc and 2 for --axis-angle. Reordering the enumerators would break these
    // strings. The fields of the form not chosen are printed too, so the table also checks that
    // they stay zero.
    if (c.verb == Verb::Ref) {
        const RefSpec& f = c.ref;
        out << " xyz=" << f.xyz[0] << "," << f.xyz[1] << "," << f.xyz[2]
            << " rot=" << static_cast<int>(f.rotation) << " abc=" << f.abc[0] << "," << f.abc[1]
            << "," << f.abc[2] << " axis=" << f.axis[0] << "," << f.axis[1] << "," << f.axis[2]
            << " angle=" << f.angle << " rel=" << f.relative;
        // Printed only behind its flag, so a reference without --from shows no trace of the unused
        // address.
        if (f.haveFrom) out << " from=" << f.from.host << "/" << f.from.local();
    }
    for (const auto& h : c.stopHosts) out << " host=" << h;
    if (!c.file.empty()) out << " file=" << c.file;
    // Aliases come out sorted by name, not in the order typed: the apply line gives sim before
    // ctrl-2, and its expected text has ctrl-2 first. A new case with several aliases must list
    // them sorted.
    for (const auto& [name, host] : c.hostAliases) out << " alias=" << name << "=" << host;
    // hosts= counts the --host options given before the verb, all of which are kept although only
    // the last one shows after @. It is 0 when none is given, even though the default host is then
    // in use. Likewise s=0 marks a line without --duration, since the option refuses 0.
    if (c.verb == Verb::Record)
        out << " rec=" << c.recording << " all=" << c.allPorts << " s=" << c.durationS
            << " hosts=" << r.options.hosts.size();
    // One --map takes several pairs, and the same recorded port may appear in more than one: the
    // play case sends kelda0.frame to two destinations and expects both, in the order typed.
    // Sources stay bare INST.PORT names, while a destination without a host gets the default one,
    // here h:9.
    if (c.verb == Verb::Play) {
        out << " rec=" << c.recording << " rate=" << c.rate << " loop=" << c.loop;
        for (const auto& o : c.only) out << " only=" << o;
        for (const auto& [from, to] : c.map)
            out << " map=" << from << "=" << to.host << "/" << to.local();
    }
    return out.str();
}

// Each line is compared as a whole rendered string, so a field that changes by accident fails the
// case just as a wrong one does. A new field of the command is covered only once render prints it.
TEST(CommandLine, GoodLinesParseIntoTheirCommand) {
    const struct {
        const char* line;
        const char* expected;
    } cases[] = {
        {"list", "list @127.0.0.1:2810 t=2000"},
        {"--host 10.0.0.5:2811 --timeout 150 list", "list @10.0.0.5:2811 t=150"},
        {"load kelda", "load @127.0.0.1:2810 t=2000 127.0.0.1:2810/kelda"},
        {"load h.local:7/kelda", "load @127.0.0.1:2810 t=2000 h.local:7/kelda"},
        {"create kelda", "create @127.0.0.1:2810 t=2000 127.0.0.1:2810/kelda"},
        {"create kelda as kelda0", "create @127.0.0.1:2810 t=2000 127.0.0.1:2810/kelda as kelda0"},
        {"delete kelda0", "delete @127.0.0.1:2810 t=2000 127.0.0.1:2810/kelda0"},
        {"connect halmir0.th 10.1.1.1:2810/kelda0.th",
         "connect @127.0.0.1:2810 t=2000 127.0.0.1:2810/halmir0.th 10.1.1.1:2810/kelda0.th "
         "sync=0 queue=8 oldest=0 ms=500"},
        {"connect a.out b.in --sync --queue 3 --keep-oldest --timeout-ms 40",
         "connect @127.0.0.1:2810 t=2000 127.0.0.1:2810/a.out 127.0.0.1:2810/b.in sync=1 "
         "queue=3 oldest=1 ms=40"},
        // The runtime's limits (rtc/ConnectionPolicy.h).
        {"connect a.out b.in --queue 1024 --timeout-ms 60000",
         "connect @127.0.0.1:2810 t=2000 127.0.0.1:2810/a.out 127.0.0.1:2810/b.in sync=0 "
         "queue=1024 oldest=0 ms=60000"},
        {"disconnect a.out b.in",
         "disconnect @127.0.0.1:2810 t=2000 127.0.0.1:2810/a.out 127.0.0.1:2810/b.in"},
        {"activate a b 1.2.3.4:5/c",
         "activate @127.0.0.1:2810 t=2000 127.0.0.1:2810/a 127.0.0.1:2810/b 1.2.3.4:5/c"},
        {"deactivate a", "deactivate @127.0.0.1:2810 t=2000 127.0.0.1:2810/a"},
        {"reset a", "reset @127.0.0.1:2810 t=2000 127.0.0.1:2810/a"},
        {"rate kelda0 250.5", "rate @127.0.0.1:2810 t=2000 127.0.0.1:2810/kelda0 250.5"},
        {"shutdown", "shutdown @127.0.0.1:2810 t=2000"},
        {"write brisko0.state -1", "write @127.0.0.1:2810 t=2000 127.0.0.1:2810/brisko0.state -1"},
        {"echo kelda0.frame",
         "echo @127.0.0.1:2810 t=2000 127.0.0.1:2810/kelda0.frame count=0 wait=10"},
        {"echo kelda0.frame --count 5 --wait 3600",
         "echo @127.0.0.1:2810 t=2000 127.0.0.1:2810/kelda0.frame count=5 wait=3600"},
        {"--host [::1]:2811 list", "list @[::1]:2811 t=2000"},
        {"connect [::1]:1/a.out [fe80::2]:2/b.in",
         "connect @127.0.0.1:2810 t=2000 [::1]:1/a.out [fe80::2]:2/b.in sync=0 queue=8 oldest=0 "
         "ms=500"},
        {"set-tool kelda0 1 0 0 0 1 0 0 0 1 0 0 -2e1",
         "set-tool @127.0.0.1:2810 t=2000 127.0.0.1:2810/kelda0 1 0 0 0 1 0 0 0 1 0 0 -20"},
        {"set-param brisko0 2 100 300",
         "set-param @127.0.0.1:2810 t=2000 127.0.0.1:2810/brisko0 2 100 300"},
        {"get h:7/kelda0", "get @127.0.0.1:2810 t=2000 h:7/kelda0"},
        {"solver-param solver0 1 2 3 4",
         "solver-param @127.0.0.1:2810 t=2000 127.0.0.1:2810/solver0 1 2 3 4"},
        {"solver-rest solver0 0 1 2 3 4 5 6 0.5",
         "solver-rest @127.0.0.1:2810 t=2000 127.0.0.1:2810/solver0 0 1 2 3 4 5 6 0.5"},
        {"ref brisko0.ref_frm --xyz 300 0 1200 --abc 0 0.5 0",
         "ref @127.0.0.1:2810 t=2000 127.0.0.1:2810/brisko0.ref_frm xyz=300,0,1200 rot=1 "
         "abc=0,0.5,0 axis=0,0,0 angle=0 rel=0"},
        {"ref b.ref_frm --axis-angle 0 0 1 -0.5 --xyz 1 2 3",
         "ref @127.0.0.1:2810 t=2000 127.0.0.1:2810/b.ref_frm xyz=1,2,3 rot=2 abc=0,0,0 "
         "axis=0,0,1 angle=-0.5 rel=0"},
        {"ref b.ref_frm --xyz 0 0 -10 --relative --from 9.9.9.9:1/u.out",
         "ref @127.0.0.1:2810 t=2000 127.0.0.1:2810/b.ref_frm xyz=0,0,-10 rot=0 abc=0,0,0 "
         "axis=0,0,0 angle=0 rel=1 from=9.9.9.9:1/u.out"},
        {"stop", "stop @127.0.0.1:2810 t=2000"},
        {"stop --host a:1 --host b:2 --file w.txt",
         "stop @127.0.0.1:2810 t=2000 host=a:1 host=b:2 file=w.txt"},
        {"apply wiring.txt", "apply @127.0.0.1:2810 t=2000 file=wiring.txt"},
        {"apply w.txt --host-alias sim=127.0.0.1:3810 --host-alias ctrl-2=h.local:1",
         "apply @127.0.0.1:2810 t=2000 file=w.txt alias=ctrl-2=h.local:1 "
         "alias=sim=127.0.0.1:3810"},
        {"stop --host-alias sim=h:1 --file w.txt",
         "stop @127.0.0.1:2810 t=2000 file=w.txt alias=sim=h:1"},
        {"view w.txt", "view @127.0.0.1:2810 t=2000 http=127.0.0.1:8080 root= file=w.txt"},
        {"view --host a:1 --http 0.0.0.0:0 --root /srv --host b:2",
         "view @127.0.0.1:2810 t=2000 http=0.0.0.0:0 root=/srv host=a:1 host=b:2"},
        {"view w.txt --host-alias sim=h:1 --http [::1]:9000",
         "view @127.0.0.1:2810 t=2000 http=[::1]:9000 root= file=w.txt alias=sim=h:1"},
        {"--host a:1 --host b:2 record r.mcap kelda0.frame c:3/brisko0.vel --duration 2.5",
         "record @b:2 t=2000 b:2/kelda0.frame c:3/brisko0.vel rec=r.mcap all=0 s=2.5 hosts=2"},
        {"record r.mcap --all --file w.txt --host-alias sim=h:1",
         "record @127.0.0.1:2810 t=2000 file=w.txt alias=sim=h:1 rec=r.mcap all=1 s=0 hosts=0"},
        {"--host h:9 play r.mcap --rate 2 --loop --only kelda0.frame halmir0.th "
         "--map kelda0.frame=brisko1.cur_frm kelda0.frame=x:1/b0.cur_frm",
         "play @h:9 t=2000 rec=r.mcap rate=2 loop=1 only=kelda0.frame only=halmir0.th "
         "map=kelda0.frame=h:9/brisko1.cur_frm map=kelda0.frame=x:1/b0.cur_frm"},
        {"play r.mcap", "play @127.0.0.1:2810 t=2000 rec=r.mcap rate=1 loop=0"},
    };
    for (const auto& c : cases) {
        // The kind is asserted before rendering because the command is meaningful only for a Run
        // result. A failed assertion ends the whole test, so the lines after the first refused one
        // are not tried; its message carries the parser's own sentence.
        const ParseResult r = parseCommandLine(words(c.line));
        ASSERT_EQ(r.kind, ParseResult::Kind::Run) << c.line << ": " << r.text;
        EXPECT_EQ(render(r), c.expected) << c.line;
    }
}

// The expected text is a fragment looked up in the sentence, so wording around it can change
// freely. Where a limit matters the fragment spells it out: --queue 1025 must be answered with the
// range from 1 to 1024, one step past the 1024 that the good lines accept.
TEST(CommandLine, BadLinesGetOneSentenceNamingTheProblem) {
    const struct {
        const char* line;
        const char* error;  // expected in the sentence
    } cases[] = {
        {"", "no command given"},
        {"frobnicate", "unknown command 'frobnicate'"},
        {"--verbose list", "unknown option '--verbose'"},
        {"--host", "--host needs a value"},
        {"--host localhost list", "'localhost' is not HOST:PORT"},
        {"--host h:0 list", "port from 1 to 65535"},
        {"--host h:65536 list", "port from 1 to 65535"},
        {"--timeout 0 list", "--timeout: '0' is out of range"},
        {"--timeout 2s list", "--timeout: '2s' is not a whole number"},
        {"list extra", "list: unexpected 'extra'"},
        {"record", "record: missing FILE"},
        {"record r.mcap", "record: missing PORT or --all"},
        {"record r.mcap --all --duration 0", "the duration must be above 0 s"},
        {"record r.mcap kelda0.frame --file w.txt", "--file needs --all"},
        {"record r.mcap --all --host-alias a=h:1", "--host-alias needs --file"},
        {"record r.mcap kelda0", "kelda0"},
        {"play r.mcap --rate 0", "the rate must be a number above 0"},
        {"play r.mcap --only", "missing PORT after --only"},
        {"play r.mcap --only h:1/kelda0.frame", "a recorded port is INST.PORT, no host"},
        {"play r.mcap --map kelda0.frame", "expected PORT=INST.PORT after --map"},
        {"play r.mcap --speed 2", "unknown option '--speed'"},
        {"load", "load: missing MODULE"},
        {"load ../evil", "'../evil' is a path: a host loads a module only by its name"},
        {"load /tmp/x.so", "'/tmp/x.so' is a path"},
        {"load h:1/tmp/x.so", "'h:1/tmp/x.so' is a path"},
        {"load ./kelda", "'./kelda' is a path"},
        {"load kelda.so", "'kelda.so' is not a name"},
        {"create kelda as", "create: missing INST after as"},
        {"get", "get: missing INST"},
        {"get kelda0 extra", "get: unexpected 'extra'"},
        {"get kelda0.th", "'kelda0.th' is not a name"},
        {"create kelda named k0", "expected `as INST`"},
        {"create kelda as h:1/k0", "takes no host"},
        {"connect a.out", "connect: missing IN"},
        {"connect a b.in", "'a' is not a port"},
        {"connect a.out b.in --queue 0", "'0' is out of range"},
        {"connect a.out b.in --queue", "missing the queue length"},
        {"connect a.out b.in --queue 1025",
         "'1025' is out of range: give a whole number from 1 "
         "to 1024"},
        {"connect a.out b.in --timeout-ms 60001",
         "'60001' is out of range: give a whole number from 1 to 60000"},
        {"connect a.out b.in --timeout-ms 0", "'0' is out of range"},
        {"connect a.out b.in --fast", "unknown option '--fast'"},
        {"activate", "activate: missing INST"},
        {"activate a..b", "'a..b' is not a name"},
        {"rate k0", "expected exactly 1 values (HZ), got 0"},
        {"rate k0 0", "above 0 Hz"},
        {"rate k0 -5", "above 0 Hz"},
        {"write k0.th", "expected values"},
        {"write k0.th 1 nan 3", "'nan' is not a finite number"},
        {"write k0.th 1 -inf", "'-inf' is not a finite number"},
        {"write k0.th 1e999", "'1e999' is not a finite number"},
        {"write k0.th 0x", "'0x' is not a number"},
        {"write k0.th 1,5", "'1,5' is not a number"},
        {"write 127.0.0.1/k0.th 1", "'127.0.0.1' is not HOST:PORT"},
        {"write sim/k0.th 1", "'sim' is not HOST:PORT"},
        {"write k0.th.x 1", "is not a port"},
        {"echo k0.frame --count 0", "'0' is out of range"},
        {"echo k0.frame --count -1", "'-1' is not a whole number"},
        {"echo k0.frame --wait 0", "'0' is out of range"},
        {"echo k0.frame --wait", "missing S after --wait"},
        {"view", "give either a wiring file or --host"},
        {"view w.txt --host a:1", "give either a wiring file or --host"},
        {"view a.txt b.txt", "give one wiring file"},
        {"view --host a:1 --http 8080", "--http takes ADDRESS:PORT"},
        {"view --host a:1 --http h:65536", "--http takes ADDRESS:PORT"},
        {"view --host a:1 --http", "missing ADDRESS:PORT after --http"},
        {"view --host a --http h:1", "'a' is not HOST:PORT"},
        {"view --host a:1 --host-alias s=h:1", "--host-alias needs a file"},
        {"view --host a:1 --fast", "unknown option '--fast'"},
        {"--host [::1] list", "'[::1]' is not HOST:PORT"},
        {"set-tool k0 1 0 0 0 1 0 0 0 1 0 0", "expected exactly 12 values"},
        {"set-param b0 1 2", "expected exactly 3 values"},
        {"solver-rest s0 0 1 2 3 4 5 6", "expected exactly 8 values"},
        {"ref b.ref_frm --abc 0 0 0", "missing --xyz"},
        {"ref b.ref_frm --xyz 1 2", "missing --xyz X Y Z"},
        {"ref b.ref_frm --xyz 1 2 3", "absolute reference needs --abc or --axis-angle"},
        {"ref b.ref_frm --xyz 1 2 3 --abc 0 0 0 --axis-angle 0 0 1 1", "give one rotation"},
        {"ref b.ref_frm --xyz 1 2 3 --axis-angle 0 0 0 1", "the rotation axis is zero"},
        {"ref b.ref_frm --xyz 1 2 3 --abc 0 0 0 --from k.frame", "--from needs --relative"},
        {"ref b.ref_frm --xyz 1 2 nan --relative", "'nan' is not a finite number"},
        {"stop --host nothost", "'nothost' is not HOST:PORT"},
        {"apply", "apply: missing FILE"},
        {"apply a b", "apply: unexpected 'b'"},
        {"apply w --host-alias", "apply: missing NAME=H:P after --host-alias"},
        {"apply w --host-alias sim", "--host-alias: 'sim' is not NAME=HOST:PORT"},
        {"apply w --host-alias 9x=h:1", "--host-alias: '9x' is not a host alias"},
        {"apply w --host-alias sim=h", "--host-alias: 'h' is not HOST:PORT"},
        {"apply w --host-alias sim=h:1 --host-alias sim=h:2",
         "--host-alias: host alias 'sim' is given twice"},
        {"stop --host-alias sim=h:1", "stop: --host-alias needs --file"},
    };
    // These checks do not stop the test, unlike those for the good lines, so one run reports every
    // bad line that is accepted or badly worded.
    for (const auto& c : cases) {
        const ParseResult r = parseCommandLine(words(c.line));
        EXPECT_EQ(r.kind, ParseResult::Kind::Error) << c.line;
        EXPECT_NE(r.text.find(c.error), std::string::npos) << c.line << ": " << r.text;
        EXPECT_EQ(r.text.find('\n'), std::string::npos) << c.line << ": " << r.text;
    }

    // A word may hold any bytes; the sentence quoting it shows its control
    // characters as escapes and stays one line.
    const struct {
        // Given as ready-made words, because splitting a line at whitespace would turn "ko\n0"
        // into the two words ko and 0 and the newline would never reach the parser.
        std::vector<std::string> words;
        const char* error;
    } quoting[] = {
        {{"ko\n0"}, "unknown command 'ko\\n0'"},
        {{"write", "k0.th", "1\r\n2"}, "'1\\r\\n2' is not a number"},
        {{"activate", "a\x1b[2J"}, "'a\\x1b[2J' is not a name"},
    };
    for (const auto& c : quoting) {
        const ParseResult r = parseCommandLine(c.words);
        EXPECT_EQ(r.kind, ParseResult::Kind::Error) << c.error;
        EXPECT_NE(r.text.find(c.error), std::string::npos) << r.text;
        // The cast matters where char is signed: a byte from 0x80 up, such as part of a UTF-8
        // character, would otherwise be negative and be taken for a control character. Anything
        // below 0x20 fails, newline and escape included.
        for (char ch : r.text) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << r.text;
    }
}

// Asking for help takes precedence over what a line lacks: the first line names no command and the
// next two leave out required arguments, yet each must give Help and not Error.
TEST(CommandLine, HelpForAllAndForOneCommand) {
    const ParseResult all = parseCommandLine({"--host", "h:1", "--help"});
    ASSERT_EQ(all.kind, ParseResult::Kind::Help);
    for (const char* verb : {"list", "connect", "echo", "set-tool", "solver-task-frame", "get",
                             "ref", "stop", "apply", "Exit status"})
        EXPECT_NE(all.text.find(verb), std::string::npos) << verb;

    const ParseResult one = parseCommandLine({"connect", "--help"});
    ASSERT_EQ(one.kind, ParseResult::Kind::Help);
    EXPECT_NE(one.text.find("connect OUT IN [--sync]"), std::string::npos) << one.text;
    // The limits are part of the text checked here, and the same 1024 and 60000 appear in the
    // tables of good and bad lines. Changing a limit means changing all of these together.
    EXPECT_NE(one.text.find("remote: async, queue 8, keep newest, 500 ms; queue 1 to 1024, "
                            "time-out 1 to 60000 ms"),
              std::string::npos)
        << one.text;
    // The absence of another verb shows that the text is for connect alone and not the full help,
    // which would also pass the two searches above.
    EXPECT_EQ(one.text.find("echo"), std::string::npos) << one.text;

    const ParseResult apply = parseCommandLine({"apply", "--help"});
    ASSERT_EQ(apply.kind, ParseResult::Kind::Help);
    EXPECT_NE(apply.text.find("apply FILE [--host-alias NAME=H:P]..."), std::string::npos)
        << apply.text;
}

// The whole word must be consumed, so a space on either side or a trailing letter is refused, as
// are the spellings of infinity and not-a-number. The two ends of the range differ: 1e309
// overflows a double and is refused, while 1e-320 is tiny but still representable and must be
// accepted.
TEST(Numbers, OnlyWholeFiniteWordsAreNumbers) {
    const struct {
        const char* word;
        bool ok;
        double value;
    } cases[] = {
        {"0", true, 0},           {"-2.5", true, -2.5}, {"3e2", true, 300},   {"+1", true, 1},
        {"1e-320", true, 1e-320}, {"", false, 0},       {" 1", false, 0},     {"1 ", false, 0},
        {"1x", false, 0},         {"nan", false, 0},    {"NaN", false, 0},    {"inf", false, 0},
        {"-infinity", false, 0},  {"1e309", false, 0},  {"-1e309", false, 0}, {"--1", false, 0},
        {"e5", false, 0},
    };
    for (const auto& c : cases) {
        // Starts at a value that no case expects, so a parser that reports success without storing
        // its result fails the comparison below.
        double v = -99;
        std::string error;
        EXPECT_EQ(parseNumber(c.word, &v, &error), c.ok) << "'" << c.word << "': " << error;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.word;
        } else {
            // The refused word must appear in quotes, which keeps the message readable even for
            // the empty word (shown as '') and for words with a space at one end.
            EXPECT_NE(error.find(std::string("'") + c.word + "'"), std::string::npos) << error;
        }
    }
}

// Both ends of the range from 1 to 10 are accepted, and 0 and 11 just outside are refused. The
// grammar is narrower than that of parseNumber: digits only, so +1, which is a valid number, is
// not a valid count. The 23-digit word is too large for an unsigned long and must be refused, not
// wrapped into the range.
TEST(Numbers, CountsAreDecimalWithinTheirRange) {
    const struct {
        const char* word;
        bool ok;
    } cases[] = {{"1", true},    {"10", true},
                 {"0", false},   {"11", false},
                 {"-1", false},  {"+1", false},
                 {"1.0", false}, {"", false},
                 {"0x5", false}, {"99999999999999999999999", false}};
    for (const auto& c : cases) {
        unsigned long v = 0;
        std::string error;
        EXPECT_EQ(parseCount(c.word, 1, 10, &v, &error), c.ok) << c.word << ": " << error;
    }
}

TEST(Addresses, HostsAliasesAndNames) {
    const HostAliases aliases{{"sim", "10.0.0.1:2810"}};
    const struct {
        const char* text;
        // The kind decides how many parts the name must have: kelda0.th is good as a port and
        // refused as a component, and kelda0 the other way round.
        AddressKind kind;
        bool withAliases;
        const char* expected;  // host/local, or the error's key words
        bool ok;
    } cases[] = {
        {"kelda0", AddressKind::Component, false, "/kelda0", true},
        {"kelda0.th", AddressKind::Port, false, "/kelda0.th", true},
        {"h-1.example:2810/kelda0.th", AddressKind::Port, false, "h-1.example:2810/kelda0.th",
         true},
        {"sim/halmir0.th", AddressKind::Port, true, "10.0.0.1:2810/halmir0.th", true},
        {"sim/halmir0.th", AddressKind::Port, false, "'sim' is not HOST:PORT", false},
        {"other/halmir0.th", AddressKind::Port, true, "neither HOST:PORT nor a host alias", false},
        {"kelda0", AddressKind::Port, false, "is not a port", false},
        {"kelda0.", AddressKind::Port, false, "is not a port", false},
        {".th", AddressKind::Port, false, "is not a port", false},
        {"kelda0.th", AddressKind::Component, false, "is not a name", false},
        {"h:1/", AddressKind::Component, false, "is not a name", false},
        {"h:x/k", AddressKind::Component, false, "port from 1 to 65535", false},
        {":1/k", AddressKind::Component, false, "is not HOST:PORT", false},
        {"h h:1/k", AddressKind::Component, false, "is not HOST:PORT", false},
        // IPv6 literals in brackets.
        {"[::1]:2810/kelda0.th", AddressKind::Port, false, "[::1]:2810/kelda0.th", true},
        {"[fe80::1:abcd]:1/k", AddressKind::Component, false, "[fe80::1:abcd]:1/k", true},
        {"[::ffff:127.0.0.1]:2810/k", AddressKind::Component, false, "[::ffff:127.0.0.1]:2810/k",
         true},
        {"::1:2810/k", AddressKind::Component, false, "is not HOST:PORT", false},
        {"[::1]/k", AddressKind::Component, false, "is not HOST:PORT", false},
        {"[]:1/k", AddressKind::Component, false, "is not HOST:PORT", false},
        {"[::g]:1/k", AddressKind::Component, false, "is not HOST:PORT", false},
        {"[::1]:0/k", AddressKind::Component, false, "port from 1 to 65535", false},
        {"[::1:1/k", AddressKind::Component, false, "is not HOST:PORT", false},
    };
    // A text without a host parses with the host left empty, hence expected strings such as
    // "/kelda0"; parseAddress itself applies no default. An IPv6 host keeps its brackets, which
    // separate its own colons from the one before the port, so ::1:2810 without them is refused.
    for (const auto& c : cases) {
        Address a;
        std::string error;
        // A null alias table means that aliases are not allowed, and it changes the message too:
        // an unknown host is then only "not HOST:PORT", while with a table it is "neither
        // HOST:PORT nor a host alias".
        const bool ok =
            parseAddress(c.text, c.kind, c.withAliases ? &aliases : nullptr, &a, &error);
        // This has to stop the test on a mismatch, since the expected text is an address for a
        // good case and a piece of the error for a bad one, and the branch below would read it the
        // wrong way.
        ASSERT_EQ(ok, c.ok) << c.text << ": " << error;
        if (ok)
            EXPECT_EQ(a.host + "/" + a.local(), c.expected) << c.text;
        else
            EXPECT_NE(error.find(c.expected), std::string::npos) << c.text << ": " << error;
    }
    // The two colons after corbaloc are intended: with the protocol left empty, the CORBA URL form
    // means IIOP. The object key is the local name, instance and port joined by a dot, whereas the
    // control URL depends on the host alone and ends in the fixed key manager.
    EXPECT_EQ(objectUrl({"h:1", "kelda0", "th"}), "corbaloc::h:1/kelda0.th");
    EXPECT_EQ(controlUrl("h:1"), "corbaloc::h:1/manager");
}

}  // namespace
}  // namespace compctl
