// ComCt servant: the transform it holds and how set_trans changes it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "../common/lock_wait.h"
#include "ComCtSVC_impl.h"
#include "frame_payload.h"

namespace {

// A frame whose twelve values are all different, its matrix a rotation (about
// a skew axis, by an angle that depends on `base`) that is not symmetric, so a
// transposed or mixed-up copy shows.
Frame distinct_frame(double base) {
    // Unit length, since 1 + 4 + 9 = 14. Base 1 gives the angle 0.4 and the position 11, 12, 13.
    const double axis[3] = {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)};
    double m[3][3];
    make_rot(0.3 + 0.1 * base, axis, m);
    Frame f;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) f.mat[r][k] = m[r][k];
        f.pos[r] = base + 10 + r;
    }
    return f;
}

// Reads m_transform directly, taking no lock, so no other thread may be setting it meanwhile. The
// comparison is exact because storing a frame should involve no arithmetic.
void expect_holds(const ComCtSVC_impl& servant, const Frame& f) {
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(servant.m_transform.mat[r][k], f.mat[r][k]) << r << k;
        EXPECT_EQ(servant.m_transform.pos[r], f.pos[r]) << r;
    }
}

TEST(CtServant, StartsAsIdentity) {
    RTC::ComponentMutex lock;
    ComCtSVC_impl servant(lock);
    Frame identity = {};
    for (int i = 0; i < 3; ++i) identity.mat[i][i] = 1.0;
    expect_holds(servant, identity);
}

TEST(CtServant, SetTransCopiesElementForElementWithoutTransposing) {
    RTC::ComponentMutex lock;
    ComCtSVC_impl servant(lock);
    const Frame f = distinct_frame(1.0);
    servant.set_trans(f);
    expect_holds(servant, f);

    // A second set shows that every element is replaced, not just those still at their identity
    // values.
    const Frame g = distinct_frame(-7.5);
    servant.set_trans(g);
    expect_holds(servant, g);
}

TEST(CtServant, RefusesAnyNonFiniteValueKeepingTheOldTransform) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    RTC::ComponentMutex owner_lock;
    ComCtSVC_impl servant(owner_lock);
    const Frame old = distinct_frame(2.0);
    servant.set_trans(old);
    // Twelve elements by three bad values: index 7 is mat[2][1], index 10 is pos[1].
    for (int index = 0; index < 12; ++index) {
        for (double b : bad) {
            SCOPED_TRACE(testing::Message() << "element " << index << " = " << b);
            // Far from the old transform (position 110 to 112 against 12 to 14), so a copy begun
            // before the check would show.
            Frame f = distinct_frame(100.0);
            if (index < 9) {
                f.mat[index / 3][index % 3] = b;
            } else {
                f.pos[index - 9] = b;
            }
            EXPECT_THROW(servant.set_trans(f), CORBA::BAD_PARAM);
            expect_holds(servant, old);
            ASSERT_TRUE(owner_lock.try_lock()) << "refusal left the owner's lock held";
            // Undoes the try_lock above, so that the next set_trans finds the mutex free.
            owner_lock.unlock();
        }
    }
}

// A matrix that is not a rotation (to 1e-6) is refused with minor 0, the
// old transform kept; one within the tolerance is taken.
TEST(CtServant, RefusesAMatrixThatIsNoRotationKeepingTheOldTransform) {
    RTC::ComponentMutex owner_lock;
    ComCtSVC_impl servant(owner_lock);
    const Frame old = distinct_frame(2.0);
    servant.set_trans(old);
    Frame identity = {};
    for (int i = 0; i < 3; ++i) identity.mat[i][i] = 1.0;
    const struct {
        const char* what;
        int r, k;
        // The mirror keeps unit rows at right angles and only its determinant, -1, gives it away.
        // In the last case the squared row length is about 1 + 2e-5, beyond the tolerance of 1e-6.
        double value;
    } cases[] = {
        {"scaled along x", 0, 0, 1000.0},
        {"mirrored in y", 1, 1, -1.0},
        {"off by 1e-5", 2, 2, 1 + 1e-5},
    };
    for (const auto& c : cases) {
        Frame f = identity;
        f.mat[c.r][c.k] = c.value;
        try {
            servant.set_trans(f);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const CORBA::BAD_PARAM& e) {
            EXPECT_EQ(e.minor(), 0u) << c.what;
        }
        expect_holds(servant, old);
    }
    Frame nearly = identity;
    // The squared row length is now about 1 + 2e-7, inside the tolerance. The matrix must be
    // stored as given, not corrected to an exact rotation.
    nearly.mat[2][2] = 1 + 1e-7;
    servant.set_trans(nearly);
    expect_holds(servant, nearly);
}

// Exact comparison that returns its result instead of failing the test, so the concurrent reads
// below can be sorted by which frame they match.
bool same_frame(const Frame& a, const Frame& b) {
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            if (a.mat[r][k] != b.mat[r][k]) return false;
        if (a.pos[r] != b.pos[r]) return false;
    }
    return true;
}

TEST(CtServant, GetTransReadsBackTheIdentityThenEachTransformSet) {
    RTC::ComponentMutex lock;
    ComCtSVC_impl servant(lock);
    Frame identity = {};
    for (int i = 0; i < 3; ++i) identity.mat[i][i] = 1.0;
    EXPECT_TRUE(same_frame(servant.get_trans(), identity));
    // For -3.0 the angle comes to about 0, so there it is the position 7, 8, 9 that tells the
    // frame from the identity.
    for (const double base : {1.0, -3.0, 1e5}) {
        const Frame f = distinct_frame(base);
        servant.set_trans(f);
        EXPECT_TRUE(same_frame(servant.get_trans(), f)) << "base " << base;
    }
}

// One thread sets two transforms by turns while another reads: every read is
// one of the two whole, never rows of one with rows of the other.
TEST(CtServant, ReadsConcurrentWithSetsSeeOneWholeTransform) {
    RTC::ComponentMutex lock;
    ComCtSVC_impl servant(lock);
    const Frame a = distinct_frame(1.0);
    const Frame b = distinct_frame(7.0);
    // Set before the thread starts, because a read of the initial identity would match neither
    // frame and count as mixed.
    servant.set_trans(a);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        // Even turns set b and odd ones a, so the first turn already changes the transform.
        for (unsigned long i = 0; !stop; ++i) servant.set_trans(i % 2 ? a : b);
    });
    int mixed = 0, saw_a = 0, saw_b = 0;
    for (int i = 0; i < 20000; ++i) {
        const Frame got = servant.get_trans();
        if (same_frame(got, a))
            ++saw_a;
        else if (same_frame(got, b))
            ++saw_b;
        else
            ++mixed;
    }
    // The setter loops until it sees this flag, so it must be set before the join.
    stop = true;
    setter.join();
    EXPECT_EQ(mixed, 0) << "reads that mixed two transforms";
    // Asks only for the sum, as scheduling may let the reads see just one of the two frames.
    EXPECT_GT(saw_a + saw_b, 0);
}

TEST(CtServant, GetTransWaitsForTheOwnersLock) {
    RTC::ComponentMutex owner_lock;
    ComCtSVC_impl servant(owner_lock);
    const Frame f = distinct_frame(3.0);
    Frame got = {};
    // The servant still holds the identity when this is set up, so a read that did not wait would
    // return that and not f.
    const auto read = [&] { got = servant.get_trans(); };
    // The owner changes the transform under its lock while the read waits.
    const auto owner_writes = [&] { servant.m_transform = frame_from_idl(f); };
    EXPECT_TRUE(lock_wait::call_waits_for_lock(owner_lock, read, owner_writes))
        << "get_trans did not wait for the owner's lock";
    EXPECT_TRUE(same_frame(got, f));
}

TEST(CtServant, WaitsForTheOwnersLock) {
    RTC::ComponentMutex owner_lock;
    ComCtSVC_impl servant(owner_lock);
    const Frame old = distinct_frame(2.0);
    servant.set_trans(old);

    const Frame f = distinct_frame(5.0);
    const auto set_new = [&] { servant.set_trans(f); };
    // Looks at the transform while set_new is held up: nothing of f may be stored before the lock
    // is obtained. Once the call has finished, the check at the end expects f whole.
    const auto old_kept = [&] { expect_holds(servant, old); };
    EXPECT_TRUE(lock_wait::call_waits_for_lock(owner_lock, set_new, old_kept))
        << "set_trans did not wait for the owner's lock";
    expect_holds(servant, f);
}

}  // namespace
