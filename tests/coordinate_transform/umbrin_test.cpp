// Coordinate-transformation component in manual mode: the frames it
// publishes on "out" for frames on "in", under transforms set through its
// servant, and what it does with refused transforms.
#include "umbrin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../common/probe.h"
#include "../common/restarts.h"
#include "../components/rig.h"

namespace {

Frame make(std::initializer_list<double> rows, std::initializer_list<double> pos) {
    Frame f;
    auto v = rows.begin();
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) f.mat[r][k] = *v++;
    auto p = pos.begin();
    for (int i = 0; i < 3; ++i) f.pos[i] = *p++;
    return f;
}

// The component on the shared rig, which records what "out" publishes; its
// servant called directly.
class CoordinateTransform : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(c->findInPort("in"), nullptr);
        ASSERT_EQ(c->corbaPorts().size(), 1u);
        ASSERT_EQ(c->corbaPorts()[0]->providers().size(), 1u);
        ct = dynamic_cast<ComCtSVC_impl*>(c->corbaPorts()[0]->providers()[0].servant);
        ASSERT_NE(ct, nullptr);
    }
    void in(const RTC::TimedDoubleSeq& sample) { rig.feed({"in", sample}); }
    // Frames published on "out" so far, and the last one.
    int calls() const { return static_cast<int>(rig.count("out")); }
    std::vector<double> last() const { return rig.last("out"); }

    components::Rig rig{components::Component(new umbrin(nullptr))};
    umbrin* c = &rig.component<umbrin>();
    ComCtSVC_impl* ct = nullptr;
};

TEST_F(CoordinateTransform, ComposesEveryFrameWithTheTransformOnTheLeft) {
    struct Case {
        const char* what;
        Frame trans;
        std::vector<double> in, out;
    };
    const Frame identity = make({1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0});
    const Case cases[] = {
        // Not even a rotation: passed through exactly, element for element.
        {"identity passes any frame through",
         identity,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"translation",
         make({1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, 20, 30}),
         {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3},
         {1, 0, 0, 0, 1, 0, 0, 0, 1, 11, 22, 33}},
        // T = 90 deg about z, A = 90 deg about x at (1, 0, 0). T * A and not
        // A * T, which would give rows (0,-1,0), (0,0,-1), (1,0,0) at (1,0,0).
        {"operand order",
         make({0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0}),
         {1, 0, 0, 0, 0, -1, 0, 1, 0, 1, 0, 0},
         {0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1, 0}},
        {"rotation and translation together",
         make({0, -1, 0, 1, 0, 0, 0, 0, 1}, {100, 0, -5}),
         {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3},
         {0, -1, 0, 1, 0, 0, 0, 0, 1, 98, 1, -2}},
    };
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ct->set_trans(k.trans);
        const int before = calls();
        RTC::TimedDoubleSeq sample;
        sample.data.length(12);
        for (CORBA::ULong i = 0; i < 12; ++i) sample.data[i] = k.in[i];
        in(sample);
        ASSERT_EQ(calls(), before + 1);
        const std::vector<double> out = last();
        ASSERT_EQ(out.size(), 12u);
        for (int i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(out[i], k.out[i]) << i;
    }
}

// The transform lasts for the component's whole life: one set while inactive
// applies once active, and every way of stopping and starting again keeps it.
TEST_F(CoordinateTransform, KeepsTheTransformThroughTheLifecycle) {
    const RTC::TimedDoubleSeq a = probe::sample({1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3});
    const std::vector<double> shifted = {1, 0, 0, 0, 1, 0, 0, 0, 1, 11, 22, 33};
    ct->set_trans(make({1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, 20, 30}));  // set while inactive
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    in(a);
    EXPECT_EQ(last(), shifted);

    for (const probe::Restart& restart : probe::restarts(*c)) {
        SCOPED_TRACE(restart.name);
        const int before = calls();
        restart.run();
        in(a);
        EXPECT_GT(calls(), before);  // the frame below is this one's
        EXPECT_EQ(last(), shifted);
    }
}

// A transform with a non-finite value, or whose matrix is not a rotation (a
// stretch, a mirror), is refused; frames go on with the old one.
TEST_F(CoordinateTransform, RefusedTransformsChangeNothing) {
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    ct->set_trans(make({1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, 20, 30}));
    for (int i = 0; i < 12; ++i) {
        Frame broken = make({0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0});
        (i < 9 ? broken.mat[i / 3][i % 3] : broken.pos[i - 9]) = i % 2 ? NAN : -INFINITY;
        EXPECT_THROW(ct->set_trans(broken), CORBA::BAD_PARAM) << i;
    }
    EXPECT_THROW(ct->set_trans(make({2, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0})), CORBA::BAD_PARAM);
    EXPECT_THROW(ct->set_trans(make({1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0})), CORBA::BAD_PARAM);
    in(probe::sample({1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3}));
    ASSERT_EQ(calls(), 1);
    EXPECT_EQ(last(), std::vector<double>({1, 0, 0, 0, 1, 0, 0, 0, 1, 11, 22, 33}));
}

// A transform with an entry big enough to overflow a product is refused
// like a non-finite one (a 1e308 entry once made every frame infinite), and
// the frames go on with the previous transform.
TEST_F(CoordinateTransform, TransformsThatWouldOverflowAreRefused) {
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    ct->set_trans(make({1, 0, 0, 0, 1, 0, 0, 0, 1}, {10, 20, 30}));
    for (int i = 0; i < 12; ++i) {
        Frame huge = make({1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0});
        (i < 9 ? huge.mat[i / 3][i % 3] : huge.pos[i - 9]) = i % 2 ? 1e308 : -1e308;
        try {
            ct->set_trans(huge);
            ADD_FAILURE() << "accepted entry " << i;
        } catch (const CORBA::BAD_PARAM& e) {
            EXPECT_EQ(e.minor(), 0u) << i;
        }
    }
    in(probe::sample({1, 0, 0, 0, 1, 0, 0, 0, 1, 1e300, 2, 3}));
    ASSERT_EQ(calls(), 1);
    EXPECT_EQ(last(), std::vector<double>({1, 0, 0, 0, 1, 0, 0, 0, 1, 1e300 + 10, 22, 33}));
}

}  // namespace
