// No component allocates on the heap per sample: over the table of
// components and in-ports (component_cases.h), every path a sample takes,
// including the executions of those that publish there, once warmed up.
#include <gtest/gtest.h>

#include "../common/alloc_counter.h"
#include "component_cases.h"
#include "rig.h"

namespace components {
namespace {

class Allocation : public ::testing::TestWithParam<Case> {};

TEST_P(Allocation, NoneInTheSamplePaths) {
    const Case& c = GetParam();
    Rig rig(c, /*record=*/false);  // counts only: recording would allocate
    ASSERT_EQ(rig.component().activate(), RTC::RTC_OK);
    const std::vector<Feed> run = c.run();
    for (int i = 0; i < 64; ++i) rig.feed(run);

    // What one run publishes once warmed up; each run after it publishes the same.
    std::vector<std::uint64_t> perRun;
    for (const std::string& port : c.outPorts) perRun.push_back(rig.count(port));
    rig.feed(run);
    for (std::size_t p = 0; p < perRun.size(); ++p) {
        perRun[p] = rig.count(c.outPorts[p]) - perRun[p];
        EXPECT_GT(perRun[p], 0u) << c.outPorts[p];
    }

    constexpr int RUNS = 10000;
    std::vector<std::uint64_t> countsBefore;
    for (const std::string& port : c.outPorts) countsBefore.push_back(rig.count(port));
    const long before = alloc_counter::count().load();
    for (int i = 0; i < RUNS; ++i) rig.feed(run);
    EXPECT_EQ(alloc_counter::count().load() - before, 0);
    for (std::size_t p = 0; p < perRun.size(); ++p)
        EXPECT_EQ(rig.count(c.outPorts[p]) - countsBefore[p], RUNS * perRun[p]) << c.outPorts[p];
}

INSTANTIATE_TEST_SUITE_P(Components, Allocation, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace components
