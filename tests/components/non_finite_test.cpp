// Whatever finite samples a component is given, it publishes nothing that is
// not finite: a result that overflows is refused by its out-port (counted
// there), or an in-port that bounds its values refuses the sample as out of
// range, and the component stays active and publishes again on the next
// ordinary samples. Checked over the table of components and in-ports.
#include <gtest/gtest.h>

#include <cmath>

#include "component_cases.h"
#include "rig.h"

namespace components {
namespace {

// The sample with every value pushed to the edge of the doubles, keeping
// its sign (a zero becomes positive).
RTC::TimedDoubleSeq huge(const RTC::TimedDoubleSeq& s, double sign) {
    RTC::TimedDoubleSeq out = s;
    for (CORBA::ULong i = 0; i < out.data.length(); ++i)
        out.data[i] = sign * std::copysign(1e308, s.data[i]);
    return out;
}

// Feeds `f`; an in-port that bounds its values may refuse it as out of range
// (halmir's "vel" does), any other refusal fails.
void feedAllowingOutOfRange(Rig& rig, const Feed& f) {
    try {
        rig.feed(f);
    } catch (const CORBA::BAD_PARAM& e) {
        EXPECT_EQ(e.minor(), RTC::MINOR_OUT_OF_RANGE) << f.port;
    }
}

class NonFiniteOutputs : public ::testing::TestWithParam<Case> {};

TEST_P(NonFiniteOutputs, HugeFiniteSamplesNeverPublishNonFiniteValues) {
    const Case& c = GetParam();
    Rig rig(c);
    ASSERT_EQ(rig.component().activate(), RTC::RTC_OK);
    // Twice, with opposite signs: a component that keeps the first (a
    // reference, a held frame) then meets the second.
    rig.feed(c.before);
    feedAllowingOutOfRange(rig, {c.inPort, huge(c.sample, 1)});
    feedAllowingOutOfRange(rig, {c.inPort, huge(c.sample, -1)});
    rig.feed(c.after);
    for (const Published& p : rig.published())
        for (double v : p.values) ASSERT_TRUE(std::isfinite(v)) << p.port << " published " << v;
    EXPECT_EQ(rig.component().state(), RTC::LifeCycleState::Active);

    // Ordinary samples afterwards are published on every out-port again.
    std::vector<std::uint64_t> before;
    for (const std::string& port : c.outPorts) before.push_back(rig.count(port));
    rig.feed(c.run());
    for (size_t i = 0; i < c.outPorts.size(); ++i)
        EXPECT_GT(rig.count(c.outPorts[i]), before[i]) << c.outPorts[i];
}

INSTANTIATE_TEST_SUITE_P(Components, NonFiniteOutputs, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace components
