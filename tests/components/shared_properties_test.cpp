// What every component that takes samples only while active does, checked
// once over the table of components and in-ports (component_cases.h).
#include <gtest/gtest.h>

#include <cmath>

#include "../common/restarts.h"
#include "component_cases.h"
#include "rig.h"

namespace components {
namespace {

class SharedProperties : public ::testing::TestWithParam<Case> {
  protected:
    // The run publishes on every out-port the table lists, and the table
    // lists every out-port the component has.
    static void expectPublishesOnEveryOutPort(const Rig& rig, const Case& c) {
        for (const std::string& port : c.outPorts) EXPECT_GT(rig.count(port), 0u) << port;
    }
};

TEST_P(SharedProperties, TheTableListsEveryOutPort) {
    const Case& c = GetParam();
    Rig rig(c);
    std::vector<std::string> names;
    for (const RTC::OutPortBase* out : rig.component().outPorts()) names.push_back(out->name());
    EXPECT_EQ(names, c.outPorts);
    ASSERT_NE(rig.component().findInPort(c.inPort), nullptr);
}

// Samples that reach an inactive component publish nothing and are not kept:
// once active, the component does what a fresh one does.
TEST_P(SharedProperties, SilentWhileInactiveAndKeepsNothingFromThen) {
    const Case& c = GetParam();
    Rig rig(c), fresh(c);
    rig.feed(c.run());  // never activated
    ASSERT_EQ(rig.component().activate(), RTC::RTC_OK);
    ASSERT_EQ(rig.component().deactivate(), RTC::RTC_OK);
    rig.feed(c.run());  // inactive again
    EXPECT_TRUE(rig.published().empty());

    ASSERT_EQ(rig.component().activate(), RTC::RTC_OK);
    rig.feed(c.run());
    ASSERT_EQ(fresh.component().activate(), RTC::RTC_OK);
    fresh.feed(c.run());
    expectPublishesOnEveryOutPort(fresh, c);
    EXPECT_EQ(rig.published(), fresh.published());
}

// A sample with too few values, more values than the component reads (the
// port would store them all) or a non-finite one among those the port needs
// is refused by the port with the runtime's minor code before the component
// sees it, and counted: nothing is published and nothing changes, so the run
// around it publishes exactly what it publishes without it.
TEST_P(SharedProperties, BadSamplesAreRefusedBeforeTheCallback) {
    const Case& c = GetParam();
    Rig reference(c), rig(c);
    const CORBA::ULong needed = rig.component().findInPort(c.inPort)->expectedValues();
    ASSERT_GT(needed, 0u);
    ASSERT_GE(c.sample.data.length(), needed);

    // Each bad sample otherwise holds other valid values: a component that
    // took any of them would publish something else afterwards.
    RTC::TimedDoubleSeq other = c.sample;
    for (CORBA::ULong i = 0; i < other.data.length(); ++i) other.data[i] += 0.25;
    struct Bad {
        const char* what;
        RTC::TimedDoubleSeq sample;
        CORBA::ULong minor;
    };
    std::vector<Bad> bad = {
        {"one value short", other, RTC::MINOR_SAMPLE_TOO_SHORT},
        {"empty", RTC::TimedDoubleSeq(), RTC::MINOR_SAMPLE_TOO_SHORT},
        {"NaN first", other, RTC::MINOR_NON_FINITE},
        {"infinity last needed", other, RTC::MINOR_NON_FINITE},
        {"-infinity in between", other, RTC::MINOR_NON_FINITE},
        {"one value long", other, RTC::MINOR_SAMPLE_TOO_LONG},
        {"a quarter million values", other, RTC::MINOR_SAMPLE_TOO_LONG},
    };
    bad[0].sample.data.length(needed - 1);
    bad[5].sample.data.length(needed + 1);
    bad[5].sample.data[needed] = 0.5;
    bad[6].sample.data.length(250000);
    bad[2].sample.data[0] = NAN;
    bad[3].sample.data[needed - 1] = INFINITY;
    bad[4].sample.data[needed / 2] = -INFINITY;

    const RTC::InPortBase& port = *rig.component().findInPort(c.inPort);
    auto refuseAll = [&] {
        for (const Bad& b : bad) {
            SCOPED_TRACE(b.what);
            const std::uint64_t published = rig.total();
            const std::uint64_t refused = port.refused(), accepted = port.accepted();
            try {
                rig.feed({c.inPort, b.sample});
                ADD_FAILURE() << "accepted";
            } catch (const CORBA::BAD_PARAM& e) {
                EXPECT_EQ(e.minor(), b.minor);
            }
            EXPECT_EQ(rig.total(), published);
            EXPECT_EQ(port.refused(), refused + 1);
            EXPECT_EQ(port.accepted(), accepted);
        }
    };

    ASSERT_EQ(reference.component().activate(), RTC::RTC_OK);
    reference.feed(c.run());
    expectPublishesOnEveryOutPort(reference, c);

    ASSERT_EQ(rig.component().activate(), RTC::RTC_OK);
    rig.feed(c.before);
    refuseAll();
    rig.feed({c.inPort, c.sample});
    refuseAll();
    rig.feed(c.after);
    EXPECT_EQ(rig.published(), reference.published());
}

// Deactivation, error and reset each stop the component publishing (called
// directly: the runtime still lets the ports publish). Samples taken
// meanwhile are not kept, and after the next activation it publishes again.
TEST_P(SharedProperties, TheStopCallbacksSilenceThePorts) {
    const Case& c = GetParam();
    for (const probe::StopCallback& s : probe::stopCallbacks()) {
        SCOPED_TRACE(s.name);
        Rig rig(c), reference(c);
        for (Rig* r : {&rig, &reference}) {
            ASSERT_EQ(r->component().activate(), RTC::RTC_OK);
            r->feed(c.run());
            ASSERT_EQ((r->component().*s.call)(0), RTC::RTC_OK);
            ASSERT_TRUE(r->component().publishing());
        }
        expectPublishesOnEveryOutPort(rig, c);
        const std::uint64_t published = rig.total();
        rig.feed(c.run());
        EXPECT_EQ(rig.total(), published);

        for (Rig* r : {&rig, &reference}) {
            ASSERT_EQ(r->component().onActivated(0), RTC::RTC_OK);
            r->feed(c.run());
        }
        EXPECT_GT(rig.total(), published);
        EXPECT_EQ(rig.published(), reference.published());
    }
}

INSTANTIATE_TEST_SUITE_P(Components, SharedProperties, ::testing::ValuesIn(gatedCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace components
