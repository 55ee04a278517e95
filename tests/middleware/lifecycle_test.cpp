#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "../common/eventually.h"
#include "../common/probe.h"

namespace {

using probe::Owned;
using probe::Probe;
using State = RTC::LifeCycleState;

// Polls what the execution-context thread does, every millisecond for up
// to 10 s.
bool waitFor(const std::function<bool()>& condition) {
    return probe::eventually(condition, 10.0, std::chrono::milliseconds(1));
}

std::vector<std::string> withoutExecutions(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls)
        if (c != "onExecute" && c != "onError") out.push_back(c);
    return out;
}

TEST(Lifecycle, CallbacksRunInOrderOnTheExecutionContextThread) {
    Owned<Probe> p(new Probe());
    RTC::ExecutionOptions options;
    options.rateHz = 1000;
    ASSERT_EQ(p->initialize(options), RTC::RTC_OK);
    EXPECT_EQ(p->state(), State::Inactive);
    ASSERT_EQ(p->activate(), RTC::RTC_OK);
    EXPECT_EQ(p->state(), State::Active);
    ASSERT_TRUE(waitFor([&] { return p->executions >= 3; }));
    ASSERT_EQ(p->deactivate(), RTC::RTC_OK);
    const int executed = p->executions;
    // While a twin at the same rate runs 20 periods, the inactive one runs none.
    Owned<Probe> twin(new Probe());
    ASSERT_EQ(twin->initialize(options), RTC::RTC_OK);
    ASSERT_EQ(twin->activate(), RTC::RTC_OK);
    ASSERT_TRUE(waitFor([&] { return twin->executions >= 20; }));
    EXPECT_EQ(p->executions, executed) << "executes while inactive";
    ASSERT_EQ(p->setRate(50), RTC::RTC_OK);
    EXPECT_DOUBLE_EQ(p->rate(), 50.0);
    const auto calls = withoutExecutions(p->calls());
    EXPECT_EQ(calls.back(), "onRateChanged");
}

TEST(Lifecycle, OrderAndThreads) {
    auto* raw = new Probe();
    Owned<Probe> p(raw);
    ASSERT_EQ(p->initialize(), RTC::RTC_OK);
    ASSERT_EQ(p->activate(), RTC::RTC_OK);
    ASSERT_TRUE(waitFor([&] { return p->executions >= 1; }));
    ASSERT_EQ(p->deactivate(), RTC::RTC_OK);
    p->finalize();
    const auto calls = withoutExecutions(p->calls());
    const std::vector<std::string> expected = {"onInitialize",  "onStartup",  "onActivated",
                                               "onDeactivated", "onShutdown", "onFinalize"};
    EXPECT_EQ(calls, expected);
    const auto threads = p->threads();
    const auto& names = p->calls();
    std::thread::id ec;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "onInitialize" || names[i] == "onFinalize") {
            EXPECT_EQ(threads[i], std::this_thread::get_id()) << names[i];
            continue;
        }
        if (ec == std::thread::id()) ec = threads[i];
        EXPECT_EQ(threads[i], ec) << names[i];
        EXPECT_NE(threads[i], std::this_thread::get_id()) << names[i];
    }
}

struct FailureCase {
    const char* callback;
    bool throws;
};

class LifecycleFailure : public ::testing::TestWithParam<FailureCase> {};

// A callback that fails or throws sends the component through onAborting into
// the error state; the host goes on. onError runs there; reset leads back.
TEST_P(LifecycleFailure, LeadsThroughAbortingIntoErrorAndResetRecovers) {
    const FailureCase c = GetParam();
    Owned<Probe> p(new Probe());
    RTC::ExecutionOptions options;
    options.rateHz = 1000;
    ASSERT_EQ(p->initialize(options), RTC::RTC_OK);
    if (c.throws)
        p->throwIn(c.callback);
    else
        p->failIn(c.callback);
    p->activate();
    ASSERT_TRUE(waitFor([&] { return p->state() == State::Error; }));
    ASSERT_TRUE(waitFor([&] { return p->errors >= 2; }));
    EXPECT_FALSE(p->publishing());
    const auto calls = withoutExecutions(p->calls());
    const auto aborting = std::find(calls.begin(), calls.end(), "onAborting");
    ASSERT_NE(aborting, calls.end());
    EXPECT_EQ(*(aborting - 1),
              std::string(c.callback == std::string("onExecute") ? "onActivated" : c.callback));

    EXPECT_EQ(p->activate(), RTC::PRECONDITION_NOT_MET);
    p->failIn("");
    p->throwIn("");
    ASSERT_EQ(p->reset(), RTC::RTC_OK);
    EXPECT_EQ(p->state(), State::Inactive);
    EXPECT_EQ(p->reset(), RTC::PRECONDITION_NOT_MET);  // only in error
    EXPECT_EQ(p->activate(), RTC::RTC_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Callbacks, LifecycleFailure,
    ::testing::Values(FailureCase{"onActivated", false}, FailureCase{"onActivated", true},
                      FailureCase{"onExecute", false}, FailureCase{"onExecute", true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
        return std::string(info.param.callback) + (info.param.throws ? "Throws" : "Fails");
    });

TEST(Lifecycle, StateGuards) {
    Owned<Probe> p(new Probe());
    EXPECT_EQ(p->activate(), RTC::PRECONDITION_NOT_MET);  // not initialised
    RTC::ExecutionOptions manual;
    manual.manual = true;
    ASSERT_EQ(p->initialize(manual), RTC::RTC_OK);
    EXPECT_EQ(p->deactivate(), RTC::PRECONDITION_NOT_MET);
    ASSERT_EQ(p->activate(), RTC::RTC_OK);
    EXPECT_EQ(p->activate(), RTC::PRECONDITION_NOT_MET);
    p->tick();
    p->tick();
    EXPECT_EQ(p->executions, 2);
    EXPECT_EQ(p->setRate(0), RTC::BAD_PARAMETER);
}

TEST(Lifecycle, FailedInitializeLeavesTheComponentUncreated) {
    Owned<Probe> p(new Probe());
    p->failIn("onInitialize");
    EXPECT_EQ(p->initialize(), RTC::RTC_ERROR);
    EXPECT_EQ(p->state(), State::Created);
}

// Publishes from a thread of its own until destroyed, counting its attempts.
class Publisher {
  public:
    explicit Publisher(Probe& p)
        : m_thread([this, &p] {
              while (!m_stop) {
                  p.publish(1.0);
                  m_attempts.fetch_add(1);
              }
          }) {}
    ~Publisher() {
        m_stop = true;
        m_thread.join();
    }
    std::uint64_t attempts() const { return m_attempts.load(); }

  private:
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_attempts{0};
    std::thread m_thread;
};

// a, with an execution context of its own, publishes to b, active in manual mode.
class PublisherAndReceiver : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(a->initialize(), RTC::RTC_OK);
        RTC::ExecutionOptions manual;
        manual.manual = true;
        ASSERT_EQ(b->initialize(manual), RTC::RTC_OK);
        ASSERT_EQ(b->activate(), RTC::RTC_OK);
        ASSERT_TRUE(a->out.connect(b->in));
    }
    Owned<Probe> a{new Probe()}, b{new Probe()};
};

// Once deactivate() has returned, nothing more is published, even by a
// write running on another thread at that moment.
TEST_F(PublisherAndReceiver, NothingPublishedAfterDeactivateReturns) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(a->activate(), RTC::RTC_OK);
        Publisher publisher(*a);
        const auto start = b->in.accepted();
        ASSERT_TRUE(waitFor([&] { return b->in.accepted() > start + 10; }));  // delivering
        ASSERT_EQ(a->deactivate(), RTC::RTC_OK);
        const auto delivered = b->in.accepted();
        const auto tried = publisher.attempts();
        ASSERT_TRUE(waitFor([&] { return publisher.attempts() > tried + 100; }));  // still trying
        EXPECT_EQ(b->in.accepted(), delivered);
    }
}

// deactivate() waits for a write that has passed the publishing gate: here
// one held at its snapshot by the component's lock, which the test holds.
TEST_F(PublisherAndReceiver, DeactivateWaitsForAWriteInFlight) {
    ASSERT_EQ(a->activate(), RTC::RTC_OK);

    std::atomic<RTC::WriteStatus> written{RTC::WriteStatus::NO_CONNECTION};
    std::atomic<std::uint64_t> deliveredWhenDeactivated{99};
    std::thread writer, deactivator;
    {
        RTC::ComponentLock hold(a->mutex());
        const auto waited = a->mutex().contended();
        writer = std::thread([&] { written = a->out.write(); });
        // The writer is past the gate and waits for the lock.
        const bool writerWaits = waitFor([&] { return a->mutex().contended() > waited; });
        deactivator = std::thread([&] {
            a->deactivate();
            deliveredWhenDeactivated = b->in.accepted();
        });
        const bool gateClosed = waitFor([&] { return !a->publishing(); });
        EXPECT_TRUE(writerWaits);
        EXPECT_TRUE(gateClosed);
    }
    writer.join();
    deactivator.join();
    EXPECT_EQ(written.load(), RTC::WriteStatus::OK);
    EXPECT_EQ(deliveredWhenDeactivated.load(), 1u);  // the write ended before deactivate returned
    EXPECT_EQ(a->out.write(), RTC::WriteStatus::INACTIVE);
    EXPECT_EQ(b->in.accepted(), 1u);
}

// A component that publishes one last sample on "out" from a stop callback
// (onDeactivated, or onAborting after a failing onDeactivated), as a
// controller stops its actuator.
class LastWord : public Probe {
  public:
    static constexpr double LAST = -1.0;
    LastWord(const char* publishIn, bool deactivationFails)
        : m_publishIn(publishIn), m_deactivationFails(deactivationFails) {}
    RTC::ReturnCode_t onDeactivated(RTC::UniqueId) override {
        publishLast("onDeactivated");
        return m_deactivationFails ? RTC::RTC_ERROR : RTC::RTC_OK;
    }
    RTC::ReturnCode_t onAborting(RTC::UniqueId) override {
        publishLast("onAborting");
        return RTC::RTC_OK;
    }

  private:
    void publishLast(const std::string& callback) {
        if (callback != m_publishIn) return;
        RTC::Publication pub(mutex());
        for (CORBA::ULong i = 0; i < outData.data.length(); ++i) outData.data[i] = LAST;
        pub.stage(out);
    }
    const std::string m_publishIn;
    const bool m_deactivationFails;
};

// Holds the delivery of the first sample until released; keeps the newest.
class SlowReceiver : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    static constexpr double FIRST = 1.0;
    void operator()(const RTC::TimedDoubleSeq& v) override {
        if (v.data[0] == FIRST) {
            entered.store(true);
            while (!released.load()) std::this_thread::yield();
        }
        newest.store(v.data[0]);
    }
    std::atomic<bool> entered{false}, released{false};
    std::atomic<double> newest{0.0};
};

struct LastWordCase {
    const char* publishIn;
    bool deactivationFails;
    RTC::ReturnCode_t deactivated;
};
void PrintTo(const LastWordCase& c, std::ostream* os) { *os << "last sample from " << c.publishIn; }

class StopCallbackSample : public ::testing::TestWithParam<LastWordCase> {};

// While another thread is still delivering an earlier sample of the port to a
// slow receiver, the stop callback stages a last one (it waits in the port's
// mailbox for that thread). The gate closes before the earlier delivery ends;
// still, once deactivate() has returned, the last sample has been delivered.
TEST_P(StopCallbackSample, IsDeliveredBeforeDeactivateReturns) {
    const LastWordCase c = GetParam();
    Owned<LastWord> component(new LastWord(c.publishIn, c.deactivationFails));
    ASSERT_EQ(component->initialize(), RTC::RTC_OK);
    RTC::TimedDoubleSeq seen;
    RTC::InPort<RTC::TimedDoubleSeq> in("in", seen);
    SlowReceiver receiver;
    in.setOnWrite(&receiver);
    ASSERT_TRUE(component->out.connect(in));
    ASSERT_EQ(component->activate(), RTC::RTC_OK);

    std::thread delivering([&] { component->publish(SlowReceiver::FIRST); });
    const bool entered = waitFor([&] { return receiver.entered.load(); });
    std::atomic<RTC::ReturnCode_t> deactivated{RTC::RTC_OK};
    std::atomic<double> newestWhenDeactivated{0.0};
    std::thread stopping([&] {
        deactivated = component->deactivate();
        newestWhenDeactivated = receiver.newest.load();
    });
    const bool gateClosed = waitFor([&] { return !component->publishing(); });
    receiver.released.store(true);
    delivering.join();
    stopping.join();
    in.setOnWrite(nullptr);
    ASSERT_TRUE(entered);
    EXPECT_TRUE(gateClosed);
    EXPECT_EQ(deactivated.load(), c.deactivated);
    EXPECT_EQ(newestWhenDeactivated.load(), LastWord::LAST);
    EXPECT_EQ(receiver.newest.load(), LastWord::LAST);
    EXPECT_EQ(component->out.droppedSamples(), 0u);
}

INSTANTIATE_TEST_SUITE_P(StopCallbacks, StopCallbackSample,
                         ::testing::Values(LastWordCase{"onDeactivated", false, RTC::RTC_OK},
                                           LastWordCase{"onAborting", true, RTC::RTC_ERROR}),
                         [](const ::testing::TestParamInfo<LastWordCase>& info) {
                             return std::string(info.param.publishIn);
                         });

}  // namespace
