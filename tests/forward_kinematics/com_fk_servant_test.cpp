// Tests of the ComFk servant, called directly (no ORB needed): a valid tool
// reaches the arm model under the component's lock, a non-finite one is
// refused and changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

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

TEST(ComFkServant, StartsWithIdentityTool) {
    ComFkSVC_impl servant;
    expect_tool(servant.model(), make_tool(0, 0, 0));
}

TEST(ComFkServant, ValidToolTakesEffectUnchanged) {
    ComFkSVC_impl servant;
    Frame tool = make_tool(0, 0, 100);
    servant.set_tool(tool);
    expect_tool(servant.model(), tool);

    // Rows are copied as rows (no transposing), and a matrix that is not a
    // rotation is accepted as it is.
    tool.mat[0][1] = 0.5;
    tool.mat[2][2] = 3.0;
    servant.set_tool(tool);
    expect_tool(servant.model(), tool);
}

TEST(ComFkServant, NonFiniteToolIsRefusedAndPreviousToolKept) {
    ComFkSVC_impl servant;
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

// set_tool waits while the owner holds its lock, and a refused tool is refused
// without taking it.
TEST(ComFkServant, ToolChangesOnlyUnderTheOwnersLock) {
    std::mutex owner_lock;
    ComFkSVC_impl servant;
    servant.set_lock(&owner_lock);

    std::unique_lock<std::mutex> held(owner_lock);
    Frame bad = make_tool(0, 0, 50);
    bad.pos[1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(servant.set_tool(bad), CORBA::BAD_PARAM);  // would deadlock if it locked first

    std::atomic<bool> done{false};
    std::thread orb_thread([&] {
        servant.set_tool(make_tool(0, 0, 100));
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done) << "set_tool ran while the owner held its lock";
    held.unlock();
    orb_thread.join();
    expect_tool(servant.model(), make_tool(0, 0, 100));
}

}  // namespace
