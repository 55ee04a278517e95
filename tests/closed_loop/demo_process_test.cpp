// The demo program in real time, in a process of its own: these tests only
// check that it gets there before a generous deadline (they poll, never
// sleep a fixed time) and run alone, as the machine's load sets the pace.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../common/host.h"

namespace {

bool nonEmptyFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// The summary row of reference `name` in the demo's output, or "".
std::string summaryRow(const std::string& output, const std::string& name) {
    const auto at = output.find("\n" + name + "  ");
    if (at == std::string::npos) return "";
    return output.substr(at + 1, output.find('\n', at + 1) - at - 1);
}

std::string scratch(const char* name) {
    return std::string("/tmp/armdemo_test_") + std::to_string(getpid()) + "_" + name;
}

TEST(Demo, RunsTheDefaultSequenceToItsSummaryCsvAndPlot) {
    const std::string csv = scratch("trace.csv"), png = scratch("plot.png");
    probe::ChildHost demo(ARMCTL_BIN_DIR "/armdemo", {"--quiet", "--csv", csv, "--plot", png});
    EXPECT_EQ(demo.wait(240.0), 0) << demo.output();
    for (const char* row : {"translation ", "translation+rotation ", "back home "})
        EXPECT_NE(demo.output().find(row), std::string::npos) << row;
    EXPECT_EQ(demo.output().find("not reached"), std::string::npos) << demo.output();
    EXPECT_NE(demo.output().find("joint drift after returning home"), std::string::npos);
    EXPECT_TRUE(nonEmptyFile(csv));
    EXPECT_TRUE(nonEmptyFile(png)) << demo.output();
    unlink(csv.c_str());
    unlink(png.c_str());
    unlink((png + ".gp").c_str());
}

// Ctrl-C at any moment stops the arm, prints the summary so far and exits 0.
TEST(Demo, CtrlCInEveryPhasePrintsTheSummarySoFarAndExitsCleanly) {
    const struct {
        const char* phase;
        const char* after;  // the line the interrupt follows; empty: the manager's ready line
        bool homed;         // whether the arm has been home by then
    } cases[] = {
        {"starting", "", false},
        {"homing", "homing from the straight-up pose", false},
        {"first reference", "-> reference 'translation'", true},
    };
    for (const auto& c : cases) {
        const std::string csv = scratch("int.csv"), png = scratch("int.png");
        probe::ChildHost demo(ARMCTL_BIN_DIR "/armdemo",
                              {"--via-transform", "--csv", csv, "--plot", png});
        ASSERT_TRUE(demo.waitFor(*c.after ? c.after : "ready at", 120.0)) << c.phase << "\n"
                                                                          << demo.output();
        EXPECT_EQ(demo.stop(SIGINT), 0) << c.phase << "\n" << demo.output();
        const std::string& out = demo.output();
        EXPECT_NE(out.find("kelda0 umbrin0 brisko0"), std::string::npos) << out;
        EXPECT_EQ(out.find("at home after") != std::string::npos, c.homed) << c.phase << "\n"
                                                                           << out;
        EXPECT_NE(out.find("interrupted"), std::string::npos) << c.phase << "\n" << out;
        EXPECT_NE(out.find("time to reach"), std::string::npos) << c.phase << "\n" << out;
        EXPECT_NE(summaryRow(out, "back home").find("not sent"), std::string::npos)
            << c.phase << "\n"
            << out;
        unlink(csv.c_str());
        unlink(png.c_str());
        unlink((png + ".gp").c_str());
    }
}

TEST(Demo, BadOptionsAreRefused) {
    const std::vector<std::string> cases[] = {
        {"--ref", "nonsense"},
        {"--ref", "big:1e154,0,0"},
        {"--ref", "turn:0,0,0,1e154,0,0"},
        {"--ref", "nan:0,0,0,0,nan,0"},
        {"--csv"},
        {"--processes", "--via-transform"},
        {"--wiring", "loop.wiring"},
        {"--host-alias", "sim=127.0.0.1:2810"},
        {"--processes", "--host-alias", "sim"},
        {"--secure"},
    };
    for (const auto& args : cases) {
        probe::ChildHost demo(ARMCTL_BIN_DIR "/armdemo", args);
        EXPECT_EQ(demo.wait(), 2) << args.back() << "\n" << demo.output();
        EXPECT_EQ(demo.output().find("reached"), std::string::npos) << demo.output();
    }
}

// --processes, on ports of its own: the demo's wiring file with each host
// moved to a free port by a host alias, so other programs on the usual ports
// do not matter.
class DemoProcesses : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ifstream in(ARMCTL_BIN_DIR "/loop.wiring");
        ASSERT_TRUE(in) << "no loop.wiring next to armdemo";
        std::stringstream text;
        text << in.rdbuf();
        const std::string wiring = text.str();
        for (const char* alias : {"sim", "ctrl", "dls"}) {
            ASSERT_NE(wiring.find(std::string("host ") + alias + " "), std::string::npos) << alias;
            int port = freePort();
            while (std::find(m_ports.begin(), m_ports.end(), port) != m_ports.end())
                port = freePort();
            m_ports.push_back(port);
            m_aliases.insert(m_aliases.end(),
                             {"--host-alias", std::string(alias) + "=" + endpoint(port)});
        }
    }

    static int freePort() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                           getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        close(fd);
        return bound ? ntohs(a.sin_port) : -1;
    }
    static std::string endpoint(int port) { return "127.0.0.1:" + std::to_string(port); }

    // The processes whose command line names one of the hosts' endpoints.
    std::vector<std::string> hostsLeft() const {
        std::vector<std::string> left;
        DIR* proc = opendir("/proc");
        while (dirent* e = proc ? readdir(proc) : nullptr) {
            std::ifstream cmd(std::string("/proc/") + e->d_name + "/cmdline");
            std::string line((std::istreambuf_iterator<char>(cmd)), {});
            for (char& c : line)
                if (c == '\0') c = ' ';
            for (int port : m_ports)
                if (line.find("--endpoint " + endpoint(port)) != std::string::npos)
                    left.push_back(line);
        }
        if (proc) closedir(proc);
        return left;
    }

    std::vector<std::string> args(std::vector<std::string> extra) const {
        extra.insert(extra.begin(), {"--processes", "--wiring", ARMCTL_BIN_DIR "/loop.wiring",
                                     "--csv", m_csv, "--plot", m_png});
        extra.insert(extra.end(), m_aliases.begin(), m_aliases.end());
        return extra;
    }

    std::vector<int> m_ports;            // sim, ctrl, dls
    std::vector<std::string> m_aliases;  // --host-alias NAME=H:P for each
    std::string m_csv = scratch("proc.csv"), m_png = scratch("proc.png");
};

TEST_F(DemoProcesses, ReachesTheReferenceOverThreeHostsAndStopsThemAll) {
    probe::ChildHost demo(ARMCTL_BIN_DIR "/armdemo", args({"--quiet", "--ref", "up:0,0,50"}));
    EXPECT_EQ(demo.wait(120.0), 0) << demo.output();
    const std::string& out = demo.output();
    // Each part ran in its host at the port its host alias gives.
    for (const char* part : {"halmir0 (", "brisko0 (", "solver0 ("}) {
        const auto at = out.find(part);
        ASSERT_NE(at, std::string::npos) << part << "\n" << out;
        const std::string host = out.substr(at + std::string(part).size(),
                                            out.find(')', at) - at - std::string(part).size());
        EXPECT_NE(std::find_if(m_ports.begin(), m_ports.end(),
                               [&](int p) { return endpoint(p) == host; }),
                  m_ports.end())
            << part << host;
    }
    const std::string row = summaryRow(out, "up");
    EXPECT_NE(row.find(" s "), std::string::npos) << out;
    EXPECT_EQ(row.find("not"), std::string::npos) << out;
    EXPECT_TRUE(nonEmptyFile(m_csv)) << out;
    const std::vector<std::string> left = hostsLeft();
    EXPECT_TRUE(left.empty()) << left.front();
    unlink(m_csv.c_str());
    unlink(m_png.c_str());
    unlink((m_png + ".gp").c_str());
}

// --secure: the same loop with every connection over TLS, each host with its
// own key from a keys folder made beside the trace.
TEST_F(DemoProcesses, ASecureRunReachesTheReferenceWithEachHostAsItsOwnName) {
    char folder[] = "/tmp/armdemo_secure_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string out = folder;
    std::vector<std::string> secureArgs = args({"--quiet", "--secure", "--ref", "up:0,0,50"});
    for (auto& a : secureArgs) {
        if (a == m_csv) a = out + "/trace.csv";
        if (a == m_png) a = out + "/demo.png";
    }
    for (int run = 0; run < 2; ++run) {  // the second replaces the first's keys
        probe::ChildHost demo(ARMCTL_BIN_DIR "/armdemo", secureArgs);
        EXPECT_EQ(demo.wait(120.0), 0) << demo.output();
        EXPECT_NE(demo.output().find("(TLS as armdemo;"), std::string::npos) << demo.output();
        const std::string row = summaryRow(demo.output(), "up");
        EXPECT_NE(row.find(" s "), std::string::npos) << demo.output();
        EXPECT_EQ(row.find("not"), std::string::npos) << demo.output();
        for (const char* host : {"sim", "ctrl", "dls"}) {
            std::ifstream log(out + "/hosts/" + host + ".log");
            const std::string text((std::istreambuf_iterator<char>(log)), {});
            EXPECT_NE(text.find(std::string("(TLS as ") + host + ";"), std::string::npos)
                << host << ": " << text;
            EXPECT_TRUE(nonEmptyFile(out + "/armdemo-keys/" + host + ".crt")) << host;
        }
        const std::vector<std::string> left = hostsLeft();
        EXPECT_TRUE(left.empty()) << left.front();
    }
    // A keys folder the demo did not make is never replaced.
    ASSERT_EQ(
        std::system(("rm -rf " + out + "/armdemo-keys && mkdir " + out + "/armdemo-keys").c_str()),
        0);
    probe::ChildHost refused(ARMCTL_BIN_DIR "/armdemo", secureArgs,
                             probe::ChildHost::Start::Immediately,
                             probe::ChildHost::Capture::StdoutAndStderr);
    EXPECT_EQ(refused.wait(30.0), 2) << refused.output();
    EXPECT_NE(refused.output().find("not replacing it"), std::string::npos) << refused.output();
    ASSERT_EQ(std::system(("rm -rf " + out).c_str()), 0);
}

// However the demo ends early, the hosts it started are gone when it exits.
TEST_F(DemoProcesses, EndingEarlyLeavesNoHostBehind) {
    {
        // Ctrl-C while homing: the summary so far, exit 0.
        probe::ChildHost demo(ARMCTL_BIN_DIR "/armdemo", args({}),
                              probe::ChildHost::Start::Immediately);
        ASSERT_TRUE(demo.waitFor("homing from the straight-up pose", 60.0)) << demo.output();
        EXPECT_EQ(demo.stop(SIGINT), 0) << demo.output();
        EXPECT_NE(summaryRow(demo.output(), "back home").find("not sent"), std::string::npos)
            << demo.output();
        const std::vector<std::string> left = hostsLeft();
        EXPECT_TRUE(left.empty()) << left.front();
    }
    {
        // The last host's port is taken: one line saying so, exit 1, and the
        // hosts already started are stopped.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(m_ports[2]));
        // The case above leaves connections to this port in TIME_WAIT.
        const int reuse = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(fd, 1), 0);
        probe::ChildHost demo(ARMCTL_BIN_DIR "/armdemo", args({}),
                              probe::ChildHost::Start::Immediately,
                              probe::ChildHost::Capture::StdoutAndStderr);
        EXPECT_EQ(demo.wait(60.0), 1) << demo.output();
        close(fd);
        const std::string& out = demo.output();
        const auto at = out.find("is the port taken?");
        EXPECT_NE(at, std::string::npos) << out;
        const auto begin = out.rfind('\n', at) + 1;
        EXPECT_NE(out.substr(begin, at - begin).find(endpoint(m_ports[2])), std::string::npos)
            << out;
        EXPECT_EQ(out.find("homing"), std::string::npos) << out;
        const std::vector<std::string> left = hostsLeft();
        EXPECT_TRUE(left.empty()) << left.front();
    }
    unlink(m_csv.c_str());
    unlink(m_png.c_str());
    unlink((m_png + ".gp").c_str());
}

}  // namespace
