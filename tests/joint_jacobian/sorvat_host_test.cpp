// sorvat as the program sorvatComp and as a module loaded by a host, each in
// a process of its own.
#include <gtest/gtest.h>

#include "../common/host.h"

namespace {

TEST(SorvatHost, ProgramAndModuleCreateTheComponentAndExitOnSigterm) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {ARMCTL_BIN_DIR "/sorvatComp", {"--endpoint", "127.0.0.1:0"}},
        {ARMCTL_BIN_DIR "/comphost",
         {"--endpoint", "127.0.0.1:0", "--load", "sorvat", "--create", "sorvat", "--activate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        probe::ChildHost host(c.program, c.args);
        ASSERT_FALSE(host.url().empty()) << host.output();
        EXPECT_NE(host.output().find("(components: sorvat0)"), std::string::npos) << host.output();
        EXPECT_EQ(host.stop(SIGTERM), 0);
    }
}

}  // namespace
