// The demo program in real time, in a process of its own: these tests only
// check that it gets there before a generous deadline (they poll, never
// sleep a fixed time) and run alone, as the machine's load sets the pace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    };
    for (const auto& args : cases) {
        probe::ChildHost demo(ARMCTL_BIN_DIR "/armdemo", args);
        EXPECT_EQ(demo.wait(), 2) << args.back() << "\n" << demo.output();
        EXPECT_EQ(demo.output().find("reached"), std::string::npos) << demo.output();
    }
}

}  // namespace
