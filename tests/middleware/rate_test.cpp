// Execution rates: only rates whose period the clock can hold are taken, on
// the command line and at run time. A rate like 1e-10 Hz has a period beyond
// the clock's 64-bit nanoseconds, which made the execution context spin.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "../common/eventually.h"
#include "../common/probe.h"

namespace {

const char* const BAD_RATES[] = {"1e-10", "1e-300", "0", "-5", "nan", "inf", "-inf", "2e6"};

std::string parseRate(const std::string& rate, RTC::ManagerOptions& options) {
    std::vector<std::string> args = {"host", "--rate", rate};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    std::string error;
    bool help = false;
    if (RTC::parseManagerOptions(static_cast<int>(argv.size()), argv.data(), options, &error,
                                 &help))
        return "";
    return error.empty() ? "(no error message)" : error;
}

TEST(Rate, CommandLineRefusesRatesOutsideTheRangeAndSaysWhichItIs) {
    for (const char* rate : BAD_RATES) {
        RTC::ManagerOptions options;
        const std::string error = parseRate(rate, options);
        EXPECT_NE(error.find("--rate '" + std::string(rate) + "'"), std::string::npos) << error;
        EXPECT_NE(error.find("from 1e-09 to 1e+06 Hz"), std::string::npos) << error;
        EXPECT_EQ(options.rateHz, RTC::DEFAULT_RATE_HZ) << rate;
    }
    for (const char* rate : {"1e-9", "0.5", "1e6"}) {
        RTC::ManagerOptions options;
        EXPECT_EQ(parseRate(rate, options), "") << rate;
        EXPECT_EQ(options.rateHz, std::stod(rate));
    }
}

TEST(Rate, ComponentRefusesRatesOutsideTheRangeAndKeepsItsOwn) {
    probe::Owned<probe::Probe> p(new probe::Probe());
    RTC::ExecutionOptions options;  // with a thread: the rate drives its sleep
    options.rateHz = 10;
    ASSERT_EQ(p->initialize(options), RTC::RTC_OK);
    for (const char* rate : BAD_RATES) {
        EXPECT_EQ(p->setRate(std::stod(rate)), RTC::BAD_PARAMETER) << rate;
        EXPECT_EQ(p->rate(), 10.0);
    }
    EXPECT_EQ(p->setRate(RTC::MIN_RATE_HZ), RTC::RTC_OK);
    EXPECT_EQ(p->rate(), RTC::MIN_RATE_HZ);
    EXPECT_EQ(p->setRate(RTC::MAX_RATE_HZ), RTC::RTC_OK);
    EXPECT_EQ(p->rate(), RTC::MAX_RATE_HZ);

    // A component cannot start at a rate outside the range either.
    probe::Owned<probe::Probe> q(new probe::Probe());
    options.rateHz = 1e-10;
    EXPECT_EQ(q->initialize(options), RTC::BAD_PARAMETER);
    EXPECT_EQ(q->state(), RTC::LifeCycleState::Created);
}

// A component whose every execution takes 10 ms: it cannot run faster than
// 100 Hz, whatever rate is set.
class SlowProbe : public probe::Probe {
  public:
    RTC::ReturnCode_t onExecute(RTC::UniqueId id) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return probe::Probe::onExecute(id);
    }
};

TEST(Rate, MeasuredRateIsWhatTheContextRunsAtNotWhatIsSet) {
    probe::Owned<SlowProbe> p(new SlowProbe());
    RTC::ExecutionOptions options;
    options.rateHz = 200;
    ASSERT_EQ(p->initialize(options), RTC::RTC_OK);
    EXPECT_EQ(p->measuredRate(), 0.0);
    ASSERT_EQ(p->activate(), RTC::RTC_OK);
    ASSERT_TRUE(probe::eventually([&] { return p->measuredRate() > 0; }, 5.0));
    EXPECT_LE(p->measuredRate(), 100.5);
    EXPECT_EQ(p->rate(), 200.0);
    ASSERT_EQ(p->deactivate(), RTC::RTC_OK);
    EXPECT_EQ(p->measuredRate(), 0.0);
}

}  // namespace
