// The ways an active component is stopped and started again, for tests that
// check what a component does across them.
#pragma once

#include <gtest/gtest.h>
#include <rtc/RTC.h>

#include <functional>
#include <vector>

namespace probe {

// The callbacks that stop a component. Called directly, they leave the
// runtime taking the component for active (its ports may still publish):
// only the component itself keeps them silent.
struct StopCallback {
    const char* name;
    RTC::ReturnCode_t (RTC::RTObject_impl::*call)(RTC::UniqueId);
};
inline std::vector<StopCallback> stopCallbacks() {
    return {{"onDeactivated", &RTC::RTObject_impl::onDeactivated},
            {"onError", &RTC::RTObject_impl::onError},
            {"onReset", &RTC::RTObject_impl::onReset}};
}

// Each stop callback followed by onActivated, then the runtime's own
// deactivate and activate.
struct Restart {
    const char* name;
    std::function<void()> run;
};
inline std::vector<Restart> restarts(RTC::RTObject_impl& c) {
    std::vector<Restart> all;
    for (const StopCallback& s : stopCallbacks()) {
        all.push_back({s.name, [&c, s] {
                           EXPECT_EQ((c.*s.call)(0), RTC::RTC_OK);
                           EXPECT_EQ(c.onActivated(0), RTC::RTC_OK);
                       }});
    }
    all.push_back({"deactivate and activate", [&c] {
                       EXPECT_EQ(c.deactivate(), RTC::RTC_OK);
                       EXPECT_EQ(c.activate(), RTC::RTC_OK);
                   }});
    return all;
}

}  // namespace probe
