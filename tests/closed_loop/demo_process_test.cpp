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

TEST(Demo, CtrlCStopsTheArmAndPrintsTheSummarySoFar) {
    const std::string csv = scratch("int.csv"), png = scratch("int.png");
    probe::ChildHost demo(ARMCTL_BIN_DIR "/armdemo",
                          {"--via-transform", "--csv", csv, "--plot", png});
    ASSERT_TRUE(demo.waitFor("-> reference 'translation'", 120.0)) << demo.output();
    EXPECT_EQ(demo.stop(SIGINT), 0) << demo.output();
    EXPECT_NE(demo.output().find("interrupted"), std::string::npos) << demo.output();
    EXPECT_NE(demo.output().find("time to reach"), std::string::npos) << demo.output();
    EXPECT_NE(demo.output().find("not sent"), std::string::npos) << demo.output();
    unlink(csv.c_str());
    unlink(png.c_str());
    unlink((png + ".gp").c_str());
}

TEST(Demo, BadOptionsAreRefused) {
    probe::ChildHost demo(ARMCTL_BIN_DIR "/armdemo", {"--ref", "nonsense"});
    EXPECT_EQ(demo.wait(), 2);
}

}  // namespace
