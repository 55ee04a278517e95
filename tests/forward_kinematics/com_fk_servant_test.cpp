// Tests of the ComFk servant, called directly (no ORB needed): a valid tool
// reaches the arm model under the component's lock, a non-finite one or one
// that is no rotation is refused and changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../common/lock_wait.h"
#include "ComFkSVC_impl.h"

namespace {

Frame make_tool(double x, double y, double z) {
    Frame t;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) t.mat[r][k] = r == k ? 1.0 : 0.0;
    }
    t.pos[0] = x;
    t.pos[1] = y;
    t.pos[2] = z;
    return t;
}

// The tool frame as the model applies it: the tool frame in base coordinates
// at all angles zero, where the flange frame is the identity at (0, 0, 1345).
FRAME applied_tool(FK& fk) {
    const double th[7] = {0, 0, 0, 0, 0, 0, 0};
    fk.calc_fk(th);
    FRAME f;
    fk.link_frame(7, &f);
    f.pos[2] -= 1345.0;
    return f;
}

void expect_tool(FK& fk, const Frame& want) {
    const FRAME got = applied_tool(fk);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(got.pos[r], want.pos[r]) << "pos[" << r << "]";
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(got.mat[r][k], want.mat[r][k]) << "mat[" << r << "][" << k << "]";
    }
}

bool same_frame(const Frame& a, const Frame& b) {
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            if (a.mat[r][k] != b.mat[r][k]) return false;
        if (a.pos[r] != b.pos[r]) return false;
    }
    return true;
}

// A tool turned a third of a turn about the diagonal (mat is a permutation,
// not symmetric, so a transposed read shows), at (x, y, z).
Frame turned_tool(double x, double y, double z) {
    Frame t = make_tool(x, y, z);
    const double m[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) t.mat[r][k] = m[r][k];
    }
    return t;
}

TEST(ComFkServant, GetToolReadsBackTheIdentityThenEachToolSet) {
    RTC::ComponentMutex lock;
    ComFkSVC_impl servant(lock);
    EXPECT_TRUE(same_frame(servant.get_tool(), make_tool(0, 0, 0)));
    for (const Frame& tool :
         {turned_tool(1.5, -2, 300), make_tool(0, 0, -1e6), turned_tool(0, 0, 0)}) {
        servant.set_tool(tool);
        EXPECT_TRUE(same_frame(servant.get_tool(), tool)) << "pos z " << tool.pos[2];
    }
}

TEST(ComFkServant, GetToolWaitsForTheOwnersLock) {
    RTC::ComponentMutex lock;
    ComFkSVC_impl servant(lock);
    const Frame tool = turned_tool(4, 5, 6);
    Frame got = make_tool(0, 0, 0);
    const auto read = [&] { got = servant.get_tool(); };
    // The owner changes the model's tool under its lock while the read waits.
    const auto owner_writes = [&] {
        FRAME f;
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) f.mat[r][k] = tool.mat[r][k];
            f.pos[r] = tool.pos[r];
        }
        servant.model().set_tool(&f);
    };
    EXPECT_TRUE(lock_wait::call_waits_for_lock(lock, read, owner_writes))
        << "get_tool did not wait for the lock";
    EXPECT_TRUE(same_frame(got, tool));
}

TEST(ComFkServant, StartsWithIdentityTool) {
    RTC::ComponentMutex lock;
    ComFkSVC_impl servant(lock);
    expect_tool(servant.model(), make_tool(0, 0, 0));
}

TEST(ComFkServant, ValidToolTakesEffectUnchanged) {
    RTC::ComponentMutex lock;
    ComFkSVC_impl servant(lock);
    Frame tool = make_tool(0, 0, 100);
    servant.set_tool(tool);
    expect_tool(servant.model(), tool);

    // Rows are copied as rows (no transposing): a quarter turn about z.
    tool.mat[0][0] = 0.0;
    tool.mat[0][1] = -1.0;
    tool.mat[1][0] = 1.0;
    tool.mat[1][1] = 0.0;
    servant.set_tool(tool);
    expect_tool(servant.model(), tool);
}

// A tool whose matrix is not a rotation (to 1e-6) is refused, and the
// previous tool kept: the frames published stay rigid.
TEST(ComFkServant, ToolThatIsNoRotationIsRefusedAndPreviousToolKept) {
    RTC::ComponentMutex lock;
    ComFkSVC_impl servant(lock);
    const Frame good = make_tool(10, -20, 100);
    servant.set_tool(good);
    const struct {
        const char* what;
        int r, k;
        double value;
    } cases[] = {
        {"stretched along x", 0, 0, 2.0},
        {"mirrored in z", 2, 2, -1.0},
        {"sheared by 1e-5", 0, 1, 1e-5},
    };
    for (const auto& c : cases) {
        Frame tool = good;
        tool.mat[c.r][c.k] = c.value;
        try {
            servant.set_tool(tool);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const CORBA::BAD_PARAM& e) {
            EXPECT_EQ(e.minor(), 0u) << c.what;
        }
        expect_tool(servant.model(), good);
    }
    Frame nearly = good;
    nearly.mat[0][1] = 1e-7;  // within the tolerance
    EXPECT_NO_THROW(servant.set_tool(nearly));
    expect_tool(servant.model(), nearly);
}

TEST(ComFkServant, NonFiniteToolIsRefusedAndPreviousToolKept) {
    RTC::ComponentMutex lock;
    ComFkSVC_impl servant(lock);
    const Frame good = make_tool(10, -20, 100);
    servant.set_tool(good);
    const double bad_values[] = {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()};
    for (double bad : bad_values) {
        for (int e = 0; e < 12; ++e) {  // each of the twelve values in turn
            Frame tool = good;
            double* slot = e < 9 ? &tool.mat[e / 3][e % 3] : &tool.pos[e - 9];
            *slot = bad;
            EXPECT_THROW(servant.set_tool(tool), CORBA::BAD_PARAM) << "value " << e << " = " << bad;
        }
    }
    expect_tool(servant.model(), good);
}

// set_tool changes the model only under the component's lock, and refuses a
// bad tool without waiting for it.
TEST(ComFkServant, ToolChangesOnlyUnderTheOwnersLock) {
    RTC::ComponentMutex lock;
    ComFkSVC_impl servant(lock);
    const Frame old_tool = make_tool(0, 0, 50);
    servant.set_tool(old_tool);

    Frame bad = make_tool(0, 0, 70);
    bad.pos[1] = std::numeric_limits<double>::quiet_NaN();
    const auto refuse_bad = [&] { EXPECT_THROW(servant.set_tool(bad), CORBA::BAD_PARAM); };
    EXPECT_FALSE(lock_wait::call_waits_for_lock(lock, refuse_bad))
        << "a refused tool waited for the lock";

    const Frame new_tool = make_tool(0, 0, 100);
    const auto set_new = [&] { servant.set_tool(new_tool); };
    const auto old_tool_kept = [&] { expect_tool(servant.model(), old_tool); };
    EXPECT_TRUE(lock_wait::call_waits_for_lock(lock, set_new, old_tool_kept))
        << "set_tool did not wait for the lock";
    expect_tool(servant.model(), new_tool);
}

}  // namespace
