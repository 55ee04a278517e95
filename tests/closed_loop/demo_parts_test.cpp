// The demo's own pieces without running it: the --ref parser, the frame
// error, the summary table and the trace CSV.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "driver.h"
#include "reference_arg.h"
#include "report.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The name runs up to the colon, so it may itself hold commas, as in "a,b". Three numbers leave
// the rotation at zero; six set both parts. An offset of 1e4 still passes, while 10001 is refused
// in the next test.
TEST(ReferenceArg, TakesAnOffsetAndAnOptionalRotation) {
    RelativeReference r;
    std::string error;
    ASSERT_TRUE(parseReference("up:0,0,1e4", &r, &error)) << error;
    EXPECT_EQ(r.name, "up");
    EXPECT_EQ(r.offset[2], 1e4);
    EXPECT_EQ(r.rotation[0], 0.0);
    ASSERT_TRUE(parseReference("a,b:-1.5,2,3,0.1,-1e3,0", &r, &error)) << error;
    EXPECT_EQ(r.name, "a,b");
    EXPECT_EQ(r.offset[0], -1.5);
    EXPECT_EQ(r.rotation[1], -1e3);
}

// Text of the wrong shape (empty name, a count other than three or six, a trailing comma, a
// non-number) gets the "is not NAME:" message. A well-formed number that is too large or not
// finite is reported by component instead, counted from 1 separately for offset and rotation.
TEST(ReferenceArg, RefusesMalformedAndAbsurdValuesWithOneLine) {
    const struct {
        const char* text;
        const char* why;  // expected in the error
    } cases[] = {
        {"nonsense", "is not NAME:"},
        {":1,2,3", "is not NAME:"},
        {"a:1,2", "is not NAME:"},
        {"a:1,2,3,", "is not NAME:"},
        {"a:1,2,3,4", "is not NAME:"},
        {"a:1,2,3,4,5,6,7", "is not NAME:"},
        {"a:1,x,3", "is not NAME:"},
        {"a:1e154,0,0", "offset component 1 is 1e+154"},
        {"a:0,10001,0", "offset component 2"},
        {"a:0,0,nan", "offset component 3 is nan"},
        {"a:0,0,0,1e154,0,0", "rotation component 1 is 1e+154"},
        {"a:0,0,0,0,-inf,0", "rotation component 2 is -inf"},
        {"a:0,0,0,0,0,1e308", "rotation component 3"},
    };
    for (const auto& c : cases) {
        RelativeReference r;
        std::string error;
        EXPECT_FALSE(parseReference(c.text, &r, &error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.text << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.text << ": " << error;
    }
}

// Value initialisation zeroes the position and the matrix entries not set here, so this is a pure
// rotation by radians, and angle 0 gives the identity.
FRAME turnedAboutZ(double angle) {
    FRAME f{};
    f.mat[0][0] = f.mat[1][1] = std::cos(angle);
    f.mat[0][1] = -std::sin(angle);
    f.mat[1][0] = std::sin(angle);
    f.mat[2][2] = 1.0;
    return f;
}

// The positions differ by (3, 4, 0), so the distance is sqrt(9 + 16) = 5. Angles go in as radians
// and come out as degrees: pi/2 gives 90.
TEST(FrameError, MeasuresDistanceAndAngle) {
    FRAME cur = turnedAboutZ(0.0);
    cur.pos[0] = 3.0;
    cur.pos[1] = 4.0;
    double pos = 0, ori = 0;
    DemoDriver::frameError(turnedAboutZ(M_PI / 2), cur, pos, ori);
    EXPECT_NEAR(pos, 5.0, 1e-12);
    EXPECT_NEAR(ori, 90.0, 1e-9);
}

TEST(FrameError, ANonFiniteFrameGivesNoNumber) {
    const struct {
        const char* what;
        bool inRef;
        int row, col;  // col 3 is the position
        double value;
    } cases[] = {
        {"NaN in the reference's rotation", true, 1, 1, NaN},
        {"infinity in the current rotation", false, 0, 2, INF},
        {"NaN in the reference's position", true, 2, 3, NaN},
        {"infinity in the current position", false, 0, 3, -INF},
    };
    for (const auto& c : cases) {
        FRAME ref = turnedAboutZ(0.1), cur = turnedAboutZ(0.0);
        // The conditional yields an lvalue, so the bad value is written into one element of the
        // chosen frame itself.
        FRAME& bad = c.inRef ? ref : cur;
        (c.col == 3 ? bad.pos[c.row] : bad.mat[c.row][c.col]) = c.value;
        // Both start finite, so an output that frameError left unwritten would fail the check.
        double pos = 0, ori = 0;
        DemoDriver::frameError(ref, cur, pos, ori);
        if (c.col == 3)
            EXPECT_FALSE(std::isfinite(pos)) << c.what;
        else
            EXPECT_FALSE(std::isfinite(ori)) << c.what << ": " << ori;
    }
}

TEST(Summary, ANonFiniteErrorIsNeitherANumberNorReached) {
    const DemoDriver::Joints joints{};
    const struct { double pos, ori; } cases[] = {{0.5, NaN}, {NaN, 0.1}, {INF, 0.1}};
    for (const auto& c : cases) {
        // The time of 2.0 s is the same as in the good result below, so the non-finite error alone
        // must make the difference.
        DemoDriver::Result r{"odd", 2.0, c.pos, c.ori, true};
        EXPECT_FALSE(r.reached());
        const std::string text = formatSummary({r}, joints, joints, false);
        // Searching from the row's name on keeps the headings before it from matching.
        const std::string row = text.substr(text.find("odd"));
        EXPECT_NE(row.find("n/a"), std::string::npos) << row;
        EXPECT_NE(row.find("not reached"), std::string::npos) << row;
        EXPECT_EQ(row.find("nan"), std::string::npos) << row;
        EXPECT_EQ(row.find("inf"), std::string::npos) << row;
    }
    const DemoDriver::Result good{"good", 2.0, 0.5, 0.1, true};
    const std::string text = formatSummary({good}, joints, joints, false);
    EXPECT_NE(text.find("2.00 s"), std::string::npos) << text;
    EXPECT_NE(text.find("0.500 mm"), std::string::npos) << text;
    EXPECT_NE(text.find("0.100 deg"), std::string::npos) << text;
}

TEST(TraceCsv, QuotesReferenceNamesThatWouldShiftTheColumns) {
    const struct {
        std::string name, field;
    } cases[] = {
        {"plain name", "plain name"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
    };
    // The process id keeps test runs going on at once from sharing a file.
    const std::string path = "/tmp/demo_parts_test_" + std::to_string(getpid()) + ".csv";
    for (const auto& c : cases) {
        const std::vector<DemoDriver::Result> results = {DemoDriver::Result{c.name}};
        // The final 0 is the index of the result whose name fills the reference column.
        const std::vector<DemoDriver::Row> trace = {{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 1, 0}};
        std::string error;
        ASSERT_TRUE(writeCsv(path, trace, results, &error)) << error;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        // The whole file is compared, so each case must replace the previous case's rows, not
        // append to them.
        const std::string expected =
            "t_s,x_mm,y_mm,z_mm,pos_error_mm,orient_error_deg,state,"
            "reference\n1.000,2.000,3.000,4.000,5.0000,6.0000,1," +
            c.field + "\n";
        EXPECT_EQ(text.str(), expected) << c.name;
    }
    unlink(path.c_str());
}

}  // namespace
