// The seam between an out-port and its connections: a port delivers to any
// connection target handed to it and lists it by what the target says of
// itself; the in-process connection is one such target.
#include <gtest/gtest.h>
#include <rtc/detail/ConnectionTarget.h>

#include <functional>
#include <memory>
#include <vector>

#include "../common/probe.h"
#include "setup.h"

namespace {

// A target standing for a receiver elsewhere: records what it is given and
// fails on demand.
class FakeRemote final : public RTC::detail::ConnectionTarget<RTC::TimedDoubleSeq> {
  public:
    explicit FakeRemote(const std::string& peer)
        : ConnectionTarget(peer, RTC::defaultConnectionPolicy(),
                           RTC::describePolicy(RTC::defaultConnectionPolicy())) {}
    const char* dataType() const override { return RTC::DataTypeName<RTC::TimedDoubleSeq>::value; }
    RTC::InPortBase* localPort() const override { return nullptr; }
    bool deliver(const RTC::TimedDoubleSeq& sample) override {
        if (onDeliver) onDeliver();
        if (fail) {
            m_stats.noteFailure("refused by the fake");
            return false;
        }
        firstValues.push_back(sample.data[0]);
        m_stats.noteDelivered(sample.tm, sample.tm.sec);
        return true;
    }
    bool fail = false;
    std::function<void()> onDeliver;
    std::vector<double> firstValues;
};

class FakeLong final : public RTC::detail::ConnectionTarget<RTC::TimedLong> {
  public:
    FakeLong() : ConnectionTarget("elsewhere.state", RTC::defaultConnectionPolicy(), "") {}
    const char* dataType() const override { return RTC::DataTypeName<RTC::TimedLong>::value; }
    RTC::InPortBase* localPort() const override { return nullptr; }
    bool deliver(const RTC::TimedLong&) override { return true; }
};

TEST(ConnectionSeam, AnyTargetIsDeliveredToListedAndRemovedByItsPeer) {
    auto a = setup::active();
    auto b = setup::active();
    const std::string url = "corbaloc::192.0.2.1:2810/x0.in";
    auto fake = std::make_shared<FakeRemote>(url);
    std::weak_ptr<FakeRemote> alive = fake;
    ASSERT_TRUE(a->out.connect(b->in));
    std::string error;
    ASSERT_TRUE(a->out.connect(fake, &error)) << error;

    EXPECT_EQ(a->publish(4.0), RTC::WriteStatus::OK);
    EXPECT_EQ(fake->firstValues, (std::vector<double>{4.0}));
    fake->fail = true;
    EXPECT_EQ(a->publish(5.0), RTC::WriteStatus::CONNECTION_FAILED);
    EXPECT_EQ(b->in.accepted(), 2u);  // the other connection was served

    // Listed from what each target says of itself, in slot order.
    const auto list = a->out.connections();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].remote);
    EXPECT_EQ(list[0].peer, b->in.fullName());
    EXPECT_EQ(list[0].policy, "in process");
    EXPECT_EQ(list[0].delivered, 2u);
    EXPECT_TRUE(list[1].remote);
    EXPECT_EQ(list[1].peer, url);
    EXPECT_EQ(list[1].policy, "async, queue 8, keep newest, 500 ms");
    EXPECT_EQ(list[1].delivered, 1u);
    EXPECT_EQ(list[1].failed, 1u);
    EXPECT_EQ(list[1].lastError, "refused by the fake");

    // The same end twice, and a target of another sample type, are refused.
    EXPECT_FALSE(a->out.connect(std::make_shared<FakeRemote>(url), &error));
    EXPECT_NE(error.find("already connected"), std::string::npos) << error;
    EXPECT_FALSE(a->out.connect(std::make_shared<FakeLong>(), &error));
    EXPECT_NE(error.find("sample types differ"), std::string::npos) << error;

    // Removed by its peer's name; the port lets go of it once no write can use it.
    fake.reset();
    EXPECT_TRUE(a->out.disconnect(url));
    EXPECT_TRUE(alive.expired());
    EXPECT_EQ(a->out.connectionCount(), 1);
    EXPECT_FALSE(a->out.disconnect(url));
}

// An in-process connection keeps the policy it was made with, reports its
// rate from its samples' stamps, and clears its last error on a success.
TEST(ConnectionSeam, InProcessConnectionReportsPolicyRateAndRecovery) {
    auto a = setup::active();
    auto b = setup::active();
    RTC::ConnectionPolicy policy = RTC::defaultConnectionPolicy();
    policy.queue_length = 3;
    policy.on_full = RTC::KEEP_OLDEST;
    ASSERT_TRUE(a->out.connect(b->in, policy));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(a->publish(1.0), RTC::WriteStatus::OK);
    auto info = a->out.connections().at(0);
    EXPECT_EQ(info.policySettings.queue_length, 3u);
    EXPECT_EQ(info.policySettings.on_full, RTC::KEEP_OLDEST);
    // 20 samples stamped within the last two seconds: between 10 and 20 per second.
    EXPECT_GE(info.rateHz, 10.0);
    EXPECT_LE(info.rateHz, 20.0);
    EXPECT_GE(info.lastAgeS, 0.0);

    b->in.expectValues(5);  // the probe's 3-value samples are refused now
    EXPECT_EQ(a->publish(2.0), RTC::WriteStatus::CONNECTION_FAILED);
    info = a->out.connections().at(0);
    EXPECT_EQ(info.failed, 1u);
    EXPECT_NE(info.lastError.find("sample too short"), std::string::npos) << info.lastError;
    b->in.expectValues(3);
    EXPECT_EQ(a->publish(3.0), RTC::WriteStatus::OK);
    info = a->out.connections().at(0);
    EXPECT_EQ(info.delivered, 21u);
    EXPECT_EQ(info.lastError, "");
}

// A target removed while it is delivering on this very thread (its own
// delivery makes the port drop it) finishes that delivery, and is let go of
// once the write has ended.
TEST(ConnectionSeam, ATargetRemovedDuringItsOwnDeliveryOutlivesIt) {
    auto a = setup::active();
    auto b = setup::active();
    const std::string url = "corbaloc::192.0.2.1:2810/x0.in";
    auto fake = std::make_shared<FakeRemote>(url);
    std::weak_ptr<FakeRemote> alive = fake;
    fake->onDeliver = [&] { EXPECT_TRUE(a->out.disconnect(url)); };
    ASSERT_TRUE(a->out.connect(fake));
    fake.reset();
    EXPECT_EQ(a->publish(6.0), RTC::WriteStatus::OK);
    ASSERT_FALSE(alive.expired());  // kept: the write was still inside it
    EXPECT_EQ(alive.lock()->firstValues, (std::vector<double>{6.0}));
    EXPECT_EQ(a->out.connectionCount(), 0);
    ASSERT_TRUE(a->out.connect(b->in));  // the next change lets go of it
    EXPECT_TRUE(alive.expired());
}

}  // namespace
