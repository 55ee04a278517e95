#include "halmir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <thread>
#include <vector>

#include "../common/probe.h"
#include "../components/rig.h"

namespace {

RTC::Time at(CORBA::ULong sec, CORBA::ULong nsec) {
    RTC::Time t;
    t.sec = sec;
    t.nsec = nsec;
    return t;
}

TEST(TimeDifference, IsSecondsFromTheSecondStampToTheFirst) {
    struct Case {
        RTC::Time a, b;
        double seconds;
    } cases[] = {
        {at(5, 100), at(3, 900000000), 1.1000001},     {at(7, 0), at(7, 0), 0.0},
        {at(10, 0), at(9, 999999999), 1e-9},           {at(10, 999999999), at(10, 0), 0.999999999},
        {at(1000000, 500000000), at(999990, 0), 10.5},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(calc_tm_dif(c.a, c.b), c.seconds, 1e-7 * c.seconds + 1e-15) << c.seconds;
}

TEST(Decay, IsOneUntilStaleThenExponential) {
    struct Case {
        double t;
        float factor;
    } cases[] = {
        {0.0, 1.0f},
        {0.05, 1.0f},
        {0.1, 1.0f},
        {0.3, static_cast<float>(std::exp(-1.0))},
        {1.1, static_cast<float>(std::exp(-5.0))},
        {NAN, 1.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(calc_decay(c.t, 0.1, 0.2), c.factor) << c.t;
}

RTC::TimedDoubleSeq sample(const std::vector<double>& values) {
    RTC::TimedDoubleSeq s;
    s.tm = RTC::Time{};
    s.data.length(static_cast<CORBA::ULong>(values.size()));
    for (CORBA::ULong i = 0; i < s.data.length(); ++i) s.data[i] = values[i];
    return s;
}

// The simulator in manual mode on a manual clock, on the shared rig: each
// tick is one execution, and its 10 ms sleep advances the clock by 10 ms.
class Simulator : public ::testing::Test {
  protected:
    components::Component onClock() {
        auto* made = new halmir(nullptr);
        made->setClock(clock);
        return components::Component(made);
    }
    void command(std::initializer_list<double> v) { rig.feed({"vel", probe::sample(v)}); }
    // Samples published on "th" so far, and the last one.
    int calls() const { return static_cast<int>(rig.count("th")); }
    std::vector<double> last() const { return rig.last("th"); }

    RTC::ManualClock clock;
    components::Rig rig{onClock()};
    halmir* sim = &rig.component<halmir>();
};

TEST_F(Simulator, ActivationPublishesThePoseAndHoldsItWithoutCommands) {
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);
    EXPECT_EQ(calls(), 1);
    EXPECT_EQ(last(), std::vector<double>(7, 0.0));
    for (int i = 0; i < 5; ++i) sim->tick();
    EXPECT_EQ(calls(), 6);
    EXPECT_EQ(last(), std::vector<double>(7, 0.0));
}

TEST_F(Simulator, IntegratesAFreshCommandFromItsReceipt) {
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);  // its sleep moves the clock 10 ms
    const std::vector<double> v = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7};
    command({v[0], v[1], v[2], v[3], v[4], v[5], v[6]});
    clock.advance_ns(5000000);  // 5 ms more before the execution
    sim->tick();                // before the command the arm stood still: 5 ms of it
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(last()[k], v[k] * 0.005, 1e-15) << k;
    sim->tick();  // 10 ms later, command 15 ms old: still full strength
    for (int k = 0; k < 7; ++k) EXPECT_NEAR(last()[k], v[k] * 0.015, 1e-15) << k;
}

// Seconds of full-speed motion a command gives over the first `age` seconds
// after its receipt: full strength for 0.1 s, then exp(-(age - 0.1) / 0.2).
double fullSpeedSeconds(double age) {
    if (age <= 0.1) return age;
    return 0.1 + 0.2 * (1.0 - std::exp(-(age - 0.1) / 0.2));
}

// Commands at given times and executions every `period`, on a manual clock
// set to each event's time (activation at 1 s, the clock's start). A command
// due at the time of an execution comes first.
struct Timed {
    int ms;        // since the activation
    double speed;  // joints 0-5 get it, joint 6 minus twice it
};

halmir::Joints runAt(int periodMs, int endMs, const std::vector<Timed>& commands,
                     std::uint64_t startNs = 1000000000ull) {
    RTC::ManualClock clock(startNs);
    auto* made = new halmir(nullptr);
    made->setClock(clock);
    components::Rig rig{components::Component(made)};
    halmir& sim = rig.component<halmir>();
    EXPECT_EQ(sim.activate(), RTC::RTC_OK);
    auto setTo = [&](int ms) {
        const std::uint64_t ns = startNs + static_cast<std::uint64_t>(ms) * 1000000ull;
        EXPECT_LE(RTC::toNanoseconds(clock.now()), static_cast<std::int64_t>(ns)) << ms;
        clock.set_ns(ns);
    };
    std::size_t next = 0;
    for (int execMs = std::min(periodMs, endMs);; execMs = std::min(execMs + periodMs, endMs)) {
        for (; next < commands.size() && commands[next].ms <= execMs; ++next) {
            setTo(commands[next].ms);
            const double s = commands[next].speed;
            rig.feed({"vel", probe::sample({s, s, s, s, s, s, -2 * s})});
        }
        setTo(execMs);
        sim.tick();
        if (execMs == endMs) break;
    }
    return sim.angles();
}

// A command that is never renewed moves each joint by its speed times
// 0.1 s + 0.2 s (1 - exp(-(age - 0.1) / 0.2)), however often the simulator
// executes, and the arm comes to rest at 0.3 s times the speed.
TEST(SimulatorRate, ALoneStepMovesByTheClosedFormAtAnyRate) {
    const double speed = 1.5;
    const int receiptMs = 20;
    for (int endMs : {70, 120, 500, 1000, 2000, 6000}) {
        const double expected = speed * fullSpeedSeconds((endMs - receiptMs) / 1000.0);
        for (int periodMs : {10, 30, 500, endMs}) {
            SCOPED_TRACE(testing::Message() << "end " << endMs << " ms, period " << periodMs);
            const halmir::Joints th = runAt(periodMs, endMs, {{receiptMs, speed}});
            EXPECT_NEAR(th[0], expected, 1e-12);
            EXPECT_NEAR(th[6], -2 * expected, 1e-12);
        }
    }
    EXPECT_NEAR(runAt(10, 6000, {{receiptMs, speed}})[0], 0.3 * speed, 1e-9);
}

// Commands that follow each other within one execution's interval, some
// stale before the next comes: each acts from its receipt to the next one's,
// so 100 Hz and 2 Hz end at the same angles.
TEST(SimulatorRate, ASequenceOfCommandsGivesTheSameAnglesAt100HzAnd2Hz) {
    const std::vector<Timed> commands = {{230, 1.0},  {370, -0.5}, {740, 2.0},
                                         {1020, 0.3}, {1450, 0.0}, {1460, 0.8}};
    const halmir::Joints fast = runAt(10, 3000, commands), slow = runAt(500, 3000, commands);
    double moved = 0.0;
    for (int k = 0; k < halmir::JOINTS; ++k) {
        EXPECT_NEAR(fast[k], slow[k], 1e-12) << k;
        moved = std::max(moved, std::fabs(fast[k]));
    }
    EXPECT_GT(moved, 0.1);
}

// Only the intervals count, not where the clock stood: the same run started
// at another time, its intervals now crossing whole seconds elsewhere, ends
// at exactly the same angles (a replayed run compares equal).
TEST(SimulatorRate, TheSameRunAtAnotherTimeEndsAtExactlyTheSameAngles) {
    // Commands a few executions apart, some stale before the next comes.
    std::vector<Timed> commands;
    for (int i = 0; i < 40; ++i) commands.push_back({40 + 70 * i, 0.37 * ((i * 7) % 11) - 1.7});
    const halmir::Joints first = runAt(10, 3200, commands);
    for (std::uint64_t startNs = 1995000000ull; startNs < 400000000000ull;
         startNs = startNs * 3 + 4567891ull) {
        const halmir::Joints later = runAt(10, 3200, commands, startNs);
        for (int k = 0; k < halmir::JOINTS; ++k)
            EXPECT_EQ(first[k], later[k]) << startNs << " " << k;
    }
}

TEST_F(Simulator, BadCommandsAreRefusedAndChangeNothing) {
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);
    command({1, 2, 3, 4, 5, 6, 7});
    sim->tick();
    const auto anglesBefore = sim->angles();
    clock.advance_ns(200000000);  // the command is 0.21 s old at the next execution
    EXPECT_THROW(command({9, 9, 9}), CORBA::BAD_PARAM);
    EXPECT_THROW(command({9, 9, 9, 9, 9, 9, NAN}), CORBA::BAD_PARAM);
    EXPECT_THROW(command({INFINITY, 9, 9, 9, 9, 9, 9}), CORBA::BAD_PARAM);
    EXPECT_EQ(sim->velocities(), (halmir::Joints{1, 2, 3, 4, 5, 6, 7}));
    sim->tick();  // still decayed by the old age: the refused commands did not restamp it
    EXPECT_NEAR(sim->angles()[0] - anglesBefore[0],
                1.0 * (fullSpeedSeconds(0.21) - fullSpeedSeconds(0.0)), 1e-12);
}

// A joint speed beyond 1e3 rad/s (either sign) is refused in the write
// callback, with its own minor code, before anything changes: not stored,
// counted as refused by the in-port, nothing published. The simulator goes on
// publishing finite angles. The bound itself is accepted, and values past the
// seventh are not looked at.
TEST_F(Simulator, JointSpeedsBeyondTheBoundAreRefusedAndChangeNothing) {
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);
    command({1, 2, 3, 4, 5, 6, 7});
    sim->tick();
    const auto anglesBefore = sim->angles();
    const int publishedBefore = calls();
    RTC::InPortBase& port = *sim->findInPort("vel");
    const std::uint64_t acceptedBefore = port.accepted(), refusedBefore = port.refused();

    const struct {
        std::vector<double> v;
        CORBA::ULong minor;
    } refused[] = {
        {{1e3 * (1 + 1e-12), 0, 0, 0, 0, 0, 0}, RTC::MINOR_OUT_OF_RANGE},
        {{0, 0, 0, 0, 0, 0, -1000.001}, RTC::MINOR_OUT_OF_RANGE},
        {{0, 0, 0, 1.7e308, 0, 0, 0}, RTC::MINOR_OUT_OF_RANGE},
        {{0, -DBL_MAX, 0, 0, 0, 0, 0}, RTC::MINOR_OUT_OF_RANGE},
        {{0, 0, NAN, 0, 0, 0, 0}, RTC::MINOR_NON_FINITE},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::Message() << c.v[0] << " " << c.v[1] << " ... " << c.v[6]);
        try {
            rig.feed({"vel", sample(c.v)});
            ADD_FAILURE() << "accepted";
        } catch (const CORBA::BAD_PARAM& e) {
            EXPECT_EQ(e.minor(), c.minor);
            EXPECT_EQ(e.completed(), CORBA::COMPLETED_NO);
        }
    }
    EXPECT_STREQ(RTC::describeMinor(RTC::MINOR_OUT_OF_RANGE), "value out of range");
    EXPECT_EQ(port.refused(), refusedBefore + 5);
    EXPECT_EQ(port.accepted(), acceptedBefore);
    EXPECT_EQ(calls(), publishedBefore);
    EXPECT_EQ(sim->velocities(), (halmir::Joints{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(sim->angles(), anglesBefore);

    // Still publishing, with the held command.
    sim->tick();
    EXPECT_EQ(calls(), publishedBefore + 1);
    EXPECT_NEAR(last()[6], anglesBefore[6] + 7 * 0.01, 1e-6);

    // At the bound: accepted.
    EXPECT_NO_THROW(command({1e3, -1e3, 0, 0, 0, 0, 1e3}));
    EXPECT_EQ(sim->velocities(), (halmir::Joints{1e3, -1e3, 0, 0, 0, 0, 1e3}));
    EXPECT_EQ(port.accepted(), acceptedBefore + 1);
    sim->tick();
    for (double th : last()) EXPECT_TRUE(std::isfinite(th)) << th;
}

TEST_F(Simulator, DeactivationStopsAndActivationContinuesFromThePoseReached) {
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);
    command({1, 0, 0, 0, 0, 0, 0});
    for (int i = 0; i < 10; ++i) sim->tick();
    ASSERT_EQ(sim->deactivate(), RTC::RTC_OK);
    const auto reached = sim->angles();
    EXPECT_EQ(sim->velocities(), halmir::Joints{});
    command({5, 5, 5, 5, 5, 5, 5});  // stored while inactive, dropped by the activation
    const int before = calls();
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);
    EXPECT_EQ(calls(), before + 1);
    EXPECT_DOUBLE_EQ(last()[0], reached[0]);
    EXPECT_EQ(sim->velocities(), halmir::Joints{});
    sim->tick();
    EXPECT_EQ(sim->angles(), reached);
}

// Commands arrive on another thread while the simulator executes. Each
// execution waits for a command since the previous one, so every command is
// fresh; all of them being the same, the joints move at that speed from the
// first receipt on, whatever the interleaving.
TEST_F(Simulator, CommandsDuringExecutionsAreIntegratedOnce) {
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);
    command({1, 1, 1, 1, 1, 1, -1});
    const RTC::Time first = clock.now();
    std::atomic<int> received{0};
    std::atomic<bool> done{false};
    std::thread sender([&] {
        while (!done.load()) {
            command({1, 1, 1, 1, 1, 1, -1});
            received.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const int seen = received.load();
        while (received.load() == seen) std::this_thread::yield();
        sim->tick();
    }
    done.store(true);
    sender.join();
    // The last execution ran before its own sleep moved the clock on.
    const double seconds = RTC::secondsBetween(first, clock.now()) - 0.01;
    EXPECT_NEAR(sim->angles()[0], seconds, 1e-9);
    EXPECT_NEAR(sim->angles()[6], -seconds, 1e-9);
}

TEST_F(Simulator, ErrorAndResetStopTheArmButKeepThePose) {
    ASSERT_EQ(sim->activate(), RTC::RTC_OK);
    command({1, 0, 0, 0, 0, 0, 0});
    sim->tick();
    const auto pose = sim->angles();
    for (auto callback : {&halmir::onError, &halmir::onReset, &halmir::onAborting}) {
        command({1, 1, 1, 1, 1, 1, 1});
        ((*sim).*callback)(0);
        EXPECT_EQ(sim->velocities(), halmir::Joints{});
        EXPECT_EQ(sim->angles(), pose);
    }
}

}  // namespace
