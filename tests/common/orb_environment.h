// A test program that calls services by URL needs an ORB of its own: this
// sets up the manager once for the whole program (on a free port) and shuts
// it down at the end, so leak checking stays meaningful.
// Use once per program: ARMCTL_ORB_ENVIRONMENT("name", "--module-dir", ...);
#pragma once

#include <gtest/gtest.h>
#include <rtc/RTC.h>

#include <string>
#include <vector>

namespace probe {

class OrbEnvironment : public ::testing::Environment {
  public:
    explicit OrbEnvironment(std::vector<std::string> args) : m_args(std::move(args)) {}
    void SetUp() override {
        m_args.insert(m_args.begin() + 1, {"--endpoint", "127.0.0.1:0"});
        for (auto& a : m_args) m_argv.push_back(&a[0]);
        RTC::Manager* m = RTC::Manager::init(static_cast<int>(m_argv.size()), m_argv.data());
        ASSERT_TRUE(m->activateManager());
        m->runManager(true);
    }
    void TearDown() override { RTC::Manager::instance()->shutdown(); }

  private:
    std::vector<std::string> m_args;
    std::vector<char*> m_argv;
};

inline CORBA::ORB_ptr orb() { return RTC::Manager::instance()->getORB(); }

}  // namespace probe

#define ARMCTL_ORB_ENVIRONMENT(...)                                                      \
    namespace {                                                                          \
    const auto* const armctl_orb_environment =                                           \
        ::testing::AddGlobalTestEnvironment(new ::probe::OrbEnvironment({__VA_ARGS__})); \
    }
