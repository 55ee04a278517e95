// The progress line of record and play: rewritten in place on a terminal
// (a shorter line covers the longer one before it), whole lines otherwise.
#include <gtest/gtest.h>

#include <sstream>

#include "progress_line.h"

namespace compctl {
namespace {

TEST(ProgressLine, InPlaceOnATerminalWholeLinesElsewhere) {
    const auto now = std::chrono::steady_clock::now();
    for (const bool inPlace : {true, false}) {
        std::ostringstream out;
        {
            ProgressLine line(out, inPlace);
            EXPECT_FALSE(line.due(now));
            EXPECT_TRUE(line.due(now + std::chrono::milliseconds(1100)));
            line.show("12 samples/s", now);
            line.show("9 samples/s", now);
            EXPECT_FALSE(line.due(now + std::chrono::milliseconds(900)));
        }  // finishes the line
        EXPECT_EQ(out.str(),
                  inPlace ? "\r12 samples/s\r9 samples/s \n" : "12 samples/s\n9 samples/s\n");
    }
}

TEST(ProgressLine, NothingShownLeavesNothingBehind) {
    std::ostringstream out;
    { ProgressLine line(out, true); }
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace compctl
