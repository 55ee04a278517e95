// compctl as a whole without a live host: exit status and the one sentence
// on stderr for bad input, unreachable hosts and refused writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "compctl.h"
#include "recorded.h"

namespace compctl {
namespace {

// Nothing listens on port 1 of the loopback address: connecting is refused.
const std::string DEAD = "127.0.0.1:1";

// What one run leaves behind: the returned status and the text of the two streams, kept apart so
// that a test can tell which of them a message went to.
struct Outcome {
    int status;
    std::string out, err;
};

// Runs the command in this process, with string streams in place of stdout and stderr. The
// arguments start at the first option or command, without a program name in front.
Outcome run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = runCompctl(args, out, err);
    return {status, out.str(), err.str()};
}

// The process id in the path keeps test processes that run at the same time out of each other's
// files. The unnamed stream closes at the end of its statement, so the text is written before the
// path is returned. The caller removes the file.
std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name + std::to_string(::getpid());
    std::ofstream(path) << text;
    return path;
}

// info reads the file alone: the host given is never contacted.
TEST(CompctlRun, InfoReadsARecordingWithoutAnyHost) {
    const std::string good = ::testing::TempDir() + "info" + std::to_string(::getpid()) + ".mcap";
    {
        auto sink = recording::openMcapSink(good);
        sink->addStream({"kelda0.frame", "TimedDoubleSeq", 12, "corbaloc::127.0.0.1:2811"});
        recording::Sample s;
        s.values.assign(12, 0.5);
        // Eleven samples 100 ms apart span exactly 1 s, from i = 0 to i = 10. That is ten
        // intervals in one second, hence the 10.0 expected below beside the count of 11.
        for (int i = 0; i < 11; ++i) {
            s.stampNs = s.receiptNs = 1700000000000000000 + i * 100000000ll;  // 10 Hz
            sink->write(s);
        }
        // Takes the receipt time of the last sample, which s still holds after the loop. Only one
        // event is written, yet the expected row ends in 2: the number the event carries is shown,
        // not how many events there are.
        sink->event({s.receiptNs, "kelda0.frame", "dropped", "2 lost", 2});
        sink->close();
    }
    const std::string text = writeFile("not_a_recording", "list\n");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;  // expected in stdout, stderr
    } cases[] = {
        {{"--host", DEAD, "info", good},
         0,
         "kelda0.frame  TimedDoubleSeq  12      11        10.0     2",
         ""},
        {{"info", text}, 1, "", "compctl: " + text + " is not an MCAP file\n"},
        {{"info", "/nonexistent/kept.mcap"}, 1, "", "compctl: cannot open /nonexistent/kept.mcap"},
        {{"info"}, 2, "", "compctl: info: missing FILE"},
        {{"info", good, "extra"}, 2, "", "compctl: info: unexpected 'extra'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        // With start position 0, rfind can match only at index 0, so the message must open stderr
        // and not merely occur in it.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        if (c.status != 0) {
            // The first newline has to be the last character, which rules out a second line after
            // the sentence.
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
    }
    std::remove(good.c_str());
    std::remove(text.c_str());
}

TEST(CompctlRun, ExitStatusAndOneSentence) {
    // The faulty line comes second, so the error has to carry ":2:" after the path. 'a' has no dot
    // and so names no port.
    const std::string badWiring = writeFile("bad_wiring", "load kelda\nconnect a b.in\n");
    // Input that cannot be understood gives 2, while an unreachable host or a refused write gives
    // 1. In the refused frame the first row of the rotation is 2 0 0, which has length 2 instead
    // of 1.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;  // expected in stderr
    } cases[] = {
        {{"bogus"}, 2, "compctl: unknown command 'bogus'"},
        {{"write", "k.th", "nan"}, 2, "'nan' is not a finite number"},
        {{"--host", DEAD, "list"}, 1, "cannot reach the host at 127.0.0.1:1"},
        {{"--host", DEAD, "write", "k0.th", "1", "2"}, 1, "cannot reach port k0.th at 127.0.0.1:1"},
        // Refused before any host is contacted.
        {{"--host", DEAD, "write", "b0.ref_frm", "2", "0", "0", "0", "1", "0", "0", "0", "1", "0",
          "0", "0"},
         1,
         "refused to write into frame port 'ref_frm': the rotation is not orthonormal"},
        {{"apply", badWiring}, 2, badWiring + ":2: connect: 'a' is not a port"},
        {{"apply", "/nonexistent/wiring"}, 2, "cannot read wiring file '/nonexistent/wiring'"},
        {{"--host", DEAD, "stop"}, 1, "stop: reading 127.0.0.1:1 failed: cannot reach"},
        {{"--host", "no-such-host.invalid:2810", "list"},
         1,
         "cannot reach the host at no-such-host.invalid:2810: the host name "
         "'no-such-host.invalid' cannot be resolved"},
        {{"--host", "[::1]:1", "list"}, 1, "cannot reach the host at [::1]:1: nothing answers"},
    };
    for (const auto& c : cases) {
        const Outcome r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " ... " << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Every case here fails, so stdout must stay empty.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    std::remove(badWiring.c_str());
}

TEST(CompctlRun, StopCarriesOnPastEveryHostAndNamesEach) {
    // Here --host follows the command, while the tables above put it first; both orders must work.
    // Both ports are expected to refuse, so the second is named only if stop goes on after the
    // first failure, and the count of 2 covers both.
    const Outcome r = run({"stop", "--host", DEAD, "--host", "127.0.0.1:2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("reading 127.0.0.1:1 failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("reading 127.0.0.1:2 failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 part(s) failed"), std::string::npos) << r.err;
}

TEST(CompctlRun, HelpGoesToStdoutWithStatusZero) {
    const Outcome r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Commands:"), std::string::npos);
    EXPECT_TRUE(r.err.empty());
}

}  // namespace
}  // namespace compctl
