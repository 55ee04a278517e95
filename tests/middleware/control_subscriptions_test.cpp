// The control object's subscriptions, in-process: a receiver connected to a
// component's out-port keeps the newest samples in order with their ages and
// numbers, counts what a slow reader lost, wakes a waiting pull, and goes
// when cancelled, abandoned or closed. Also the name rules the control
// object applies to what a remote tool sends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../common/eventually.h"
#include "../common/proc_state.h"
#include "control/ControlNames.h"
#include "control/SubscriptionReceiver.h"
#include "control/Subscriptions.h"
#include "setup.h"
#include "within.h"

namespace {

using RTC::detail::Subscriptions;
using std::chrono::milliseconds;

struct Pulled {
    RTC::PulledSampleSeq samples;
    std::uint64_t dropped = 0;
};

Pulled pull(Subscriptions& subscriptions, CORBA::ULong id, CORBA::ULong waitMs = 0) {
    Pulled result;
    std::string error;
    EXPECT_TRUE(subscriptions.pull(id, waitMs, result.samples, &result.dropped, &error)) << error;
    return result;
}

// A subscription that must be accepted; its id (0 if it was refused).
CORBA::ULong subscribed(Subscriptions& subscriptions, RTC::OutPortBase& port, const char* name,
                        CORBA::ULong depth) {
    std::string error;
    const CORBA::ULong id = subscriptions.subscribe(port, name, depth, "", &error);
    EXPECT_NE(id, 0u) << error;
    return id;
}

TEST(Subscriptions, PullTakesTheNewestSamplesInOrderAndCountsTheRest) {
    auto source = setup::active();
    Subscriptions subscriptions;
    const CORBA::ULong id = subscribed(subscriptions, source->out, "probe0.out", 4);
    EXPECT_EQ(source->out.connectionCount(), 1);

    // Nothing yet: an empty pull that does not wait.
    Pulled none = pull(subscriptions, id);
    EXPECT_EQ(none.samples.length(), 0u);
    EXPECT_EQ(none.dropped, 0u);

    for (int v = 1; v <= 3; ++v) ASSERT_EQ(source->publish(v), RTC::WriteStatus::OK);
    Pulled first = pull(subscriptions, id);
    ASSERT_EQ(first.samples.length(), 3u);
    EXPECT_EQ(first.dropped, 0u);
    for (CORBA::ULong i = 0; i < 3; ++i) {
        EXPECT_EQ(first.samples[i].seq, i + 1);
        ASSERT_EQ(first.samples[i].values.length(), 3u);
        EXPECT_EQ(first.samples[i].values[0], i + 1.0);
        // Stamped at publication on the clock the ages are measured on.
        EXPECT_GE(first.samples[i].age_s, 0.0);
        EXPECT_LT(first.samples[i].age_s, 60.0);
    }
    EXPECT_GE(first.samples[0].age_s, first.samples[2].age_s);

    // Ten more into a ring of four: the newest four come, six are counted lost.
    for (int v = 4; v <= 13; ++v) ASSERT_EQ(source->publish(v), RTC::WriteStatus::OK);
    Pulled second = pull(subscriptions, id);
    ASSERT_EQ(second.samples.length(), 4u);
    EXPECT_EQ(second.dropped, 6u);
    EXPECT_EQ(second.samples[0].seq, 10u);
    EXPECT_EQ(second.samples[3].seq, 13u);
    EXPECT_EQ(second.samples[3].values[0], 13.0);
    // The count is since the last pull.
    ASSERT_EQ(source->publish(14), RTC::WriteStatus::OK);
    EXPECT_EQ(pull(subscriptions, id).dropped, 0u);

    EXPECT_TRUE(subscriptions.unsubscribe(id));
    EXPECT_EQ(source->out.connectionCount(), 0);
    EXPECT_FALSE(subscriptions.unsubscribe(id));
    std::string error;
    Pulled gone;
    EXPECT_FALSE(subscriptions.pull(id, 0, gone.samples, &gone.dropped, &error));
    EXPECT_NE(error.find("no subscription"), std::string::npos) << error;
}

TEST(Subscriptions, LongSamplesComeAsOneValue) {
    RTC::TimedLong data{};
    RTC::OutPort<RTC::TimedLong, RTC::NullBuffer> out("state", data);
    Subscriptions subscriptions;
    const CORBA::ULong id = subscribed(subscriptions, out, "x.state", 2);
    data.data = -7;
    ASSERT_EQ(out.write(), RTC::WriteStatus::OK);
    Pulled got = pull(subscriptions, id);
    ASSERT_EQ(got.samples.length(), 1u);
    ASSERT_EQ(got.samples[0].values.length(), 1u);
    EXPECT_EQ(got.samples[0].values[0], -7.0);
}

TEST(Subscriptions, RefusesBadDepthsAndWaits) {
    auto source = setup::active();
    Subscriptions subscriptions;
    struct Case {
        CORBA::ULong depth;
        bool accepted;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{1024, true}, Case{1025, false}}) {
        std::string error;
        const CORBA::ULong id =
            subscriptions.subscribe(source->out, "probe0.out", c.depth, "", &error);
        EXPECT_EQ(id != 0, c.accepted) << "depth " << c.depth;
        if (!c.accepted) {
            EXPECT_NE(error.find("1 to 1024"), std::string::npos) << error;
        }
    }
    EXPECT_EQ(source->out.connectionCount(), 2);

    const CORBA::ULong id = subscribed(subscriptions, source->out, "probe0.out", 1);
    std::string error;
    Pulled result;
    EXPECT_FALSE(subscriptions.pull(id, 5001, result.samples, &result.dropped, &error));
    EXPECT_NE(error.find("at most 5000 ms"), std::string::npos) << error;
}

TEST(Subscriptions, AWaitingPullWakesOnTheFirstSampleAndOnClose) {
    auto source = setup::active();
    Subscriptions subscriptions;
    const CORBA::ULong id = subscribed(subscriptions, source->out, "probe0.out", 8);
    std::string error;

    within::finishOrAbort("pull woken by a sample", [&] {
        std::atomic<bool> pulling{false};
        std::thread writer([&] {
            while (!pulling.load()) std::this_thread::yield();
            // Publishes until the reader has it: the pull may not have begun
            // waiting yet when the first one goes.
            while (pulling.load()) {
                source->publish(5);
                std::this_thread::sleep_for(milliseconds(1));
            }
        });
        pulling = true;
        Pulled got = pull(subscriptions, id, 5000);
        pulling = false;
        writer.join();
        ASSERT_GE(got.samples.length(), 1u);
        EXPECT_EQ(got.samples[0].values[0], 5.0);
    });

    // A take waiting when its receiver closes returns, empty-handed. It waits
    // far longer than the test may run, so only the close can end it; the
    // close comes once the taking thread is asleep, and nothing but the
    // take's wait puts it to sleep.
    within::finishOrAbort("take woken by close", [&] {
        RTC::detail::TypedSubscriptionReceiver<RTC::TimedDoubleSeq> receiver("subscription0", 8);
        std::atomic<pid_t> taker{0};
        RTC::PulledSampleSeq samples;
        std::uint64_t dropped = 0;
        std::thread waiting([&] {
            taker = probe::threadId();
            receiver.take(
                std::chrono::hours(1), [] { return RTC::Time{}; }, samples, &dropped);
        });
        EXPECT_TRUE(probe::eventually([&] {
            return taker.load() != 0 && probe::threadState(taker.load()) == 'S';
        })) << "the take never waited";
        receiver.close();
        waiting.join();
        EXPECT_EQ(samples.length(), 0u);
        EXPECT_EQ(dropped, 0u);
    });

    // Closing the table drops every subscription and refuses new ones.
    subscriptions.close();
    EXPECT_EQ(subscriptions.size(), 0u);
    EXPECT_EQ(source->out.connectionCount(), 0);
    EXPECT_EQ(subscriptions.subscribe(source->out, "probe0.out", 1, "", &error), 0u);
}

TEST(Subscriptions, AnAbandonedSubscriptionIsDroppedAndAPulledOneStays) {
    auto source = setup::active();
    Subscriptions subscriptions(milliseconds(200));
    const CORBA::ULong abandoned = subscribed(subscriptions, source->out, "probe0.out", 2);
    const CORBA::ULong kept = subscribed(subscriptions, source->out, "probe0.out", 2);
    std::string error;
    // The kept one is pulled every 10 ms until the reaper has dropped the other.
    within::finishOrAbort("reaper", [&] {
        EXPECT_TRUE(probe::eventually(
            [&] {
                if (subscriptions.size() == 1) return true;
                pull(subscriptions, kept);
                return false;
            },
            5.0, milliseconds(10)));
    });
    Pulled result;
    EXPECT_FALSE(subscriptions.pull(abandoned, 0, result.samples, &result.dropped, &error));
    EXPECT_TRUE(subscriptions.pull(kept, 0, result.samples, &result.dropped, &error));
    EXPECT_EQ(source->out.connectionCount(), 1);
}

TEST(Subscriptions, DroppingAComponentEndsItsSubscriptionsOnly) {
    auto a = setup::active();
    auto b = setup::active();
    Subscriptions subscriptions;
    const CORBA::ULong onA = subscribed(subscriptions, a->out, "a0.out", 1);
    const CORBA::ULong onB = subscribed(subscriptions, b->out, "a00.out", 1);
    subscriptions.dropComponent("a0");
    EXPECT_EQ(a->out.connectionCount(), 0);
    EXPECT_EQ(b->out.connectionCount(), 1);
    EXPECT_FALSE(subscriptions.unsubscribe(onA));
    EXPECT_TRUE(subscriptions.unsubscribe(onB));
}

// Writers on two threads, a puller and a canceller at once: every sample
// pulled is numbered above the one before, and nothing is left connected.
TEST(Subscriptions, ConcurrentWritersPullsAndCancels) {
    auto source = setup::active();
    Subscriptions subscriptions;
    within::finishOrAbort("concurrent subscriptions", [&] {
        std::atomic<bool> stop{false};
        std::thread writers[2];
        for (auto& w : writers)
            w = std::thread([&] {
                while (!stop) source->publish(1);
            });
        for (int round = 0; round < 50; ++round) {
            const CORBA::ULong id = subscribed(subscriptions, source->out, "probe0.out", 16);
            std::uint64_t last = 0;
            for (int i = 0; i < 5; ++i) {
                Pulled got = pull(subscriptions, id, 100);
                for (CORBA::ULong k = 0; k < got.samples.length(); ++k) {
                    EXPECT_GT(got.samples[k].seq, last);
                    last = got.samples[k].seq;
                }
            }
            EXPECT_TRUE(subscriptions.unsubscribe(id));
        }
        stop = true;
        for (auto& w : writers) w.join();
    });
    EXPECT_EQ(source->out.connectionCount(), 0);
}

// One client keeps at most MAX_PER_CLIENT subscriptions of a port: eight
// threads of one client asking at once get exactly that many, and the port's
// other slots stay for other clients and for callers of this process.
TEST(Subscriptions, OneClientTakesAtMostItsShareOfAPort) {
    auto source = setup::active();
    auto other = setup::active();
    Subscriptions subscriptions;
    std::atomic<int> taken{0};
    std::vector<std::string> refusals(8);
    within::finishOrAbort("subscriptions of one client at once", [&] {
        std::vector<std::thread> clients;
        for (auto& refusal : refusals)
            clients.emplace_back([&] {
                if (subscriptions.subscribe(source->out, "probe0.out", 1, "cert eye", &refusal))
                    ++taken;
            });
        for (auto& t : clients) t.join();
    });
    EXPECT_EQ(taken.load(), static_cast<int>(Subscriptions::MAX_PER_CLIENT));
    int refused = 0;
    for (const auto& refusal : refusals)
        if (!refusal.empty()) {
            ++refused;
            EXPECT_EQ(refusal,
                      "cannot subscribe to probe0.out: one client keeps at most 4 subscriptions "
                      "of a port, and this one has them all; cancel one first");
        }
    EXPECT_EQ(refused, 8 - static_cast<int>(Subscriptions::MAX_PER_CLIENT));
    // Another client, this process, and the same client on another port.
    std::string error;
    EXPECT_NE(subscriptions.subscribe(source->out, "probe0.out", 1, "cert op", &error), 0u)
        << error;
    EXPECT_NE(subscriptions.subscribe(source->out, "probe0.out", 1, "", &error), 0u) << error;
    const CORBA::ULong elsewhere =
        subscriptions.subscribe(other->out, "probe1.out", 1, "cert eye", &error);
    EXPECT_NE(elsewhere, 0u) << error;
    // A cancelled one gives its slot back to its client.
    EXPECT_TRUE(subscriptions.unsubscribe(elsewhere));
    EXPECT_EQ(source->out.connectionCount(), 6);
}

TEST(Subscriptions, AClientIsItsCertificateOrItsAddressBeyondLoopback) {
    struct Case {
        bool remote, verified;
        const char* address;
        const char* name;
        const char* client;
    } cases[] = {
        {false, false, "", "", ""},
        {true, true, "giop:ssl:127.0.0.1:40112", "eye", "cert eye"},
        {true, false, "giop:tcp:10.0.0.5:40112", "", "address 10.0.0.5"},
        {true, false, "giop:tcp:10.0.0.5:40999", "", "address 10.0.0.5"},
        {true, false, "giop:tcp:127.0.0.1:40112", "", ""},
        {true, false, "giop:tcp:[::1]:40112", "", ""},
        {true, false, "giop:tcp:[fe80::1]:40112", "", "address [fe80::1]"},
        {true, false, "garbled", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        RTC::CallerIdentity caller;
        caller.remote = c.remote;
        caller.verified = c.verified;
        caller.address = c.address;
        caller.name = c.name;
        EXPECT_EQ(RTC::detail::subscriptionClient(caller), c.client);
    }
}

TEST(ControlNames, ModuleNamesArePlainWords) {
    struct Case {
        const char* name;
        bool ok;
    };
    for (const Case& c : {Case{"kelda", true}, Case{"test_Mod9", true}, Case{"", false},
                          Case{"../kelda", false}, Case{"..", false}, Case{"/tmp/x.so", false},
                          Case{"kelda.so", false}, Case{"a b", false}, Case{"k\xc3\xa9", false}})
        EXPECT_EQ(RTC::detail::isModuleName(c.name), c.ok) << c.name;
}

TEST(ControlNames, PortNamesAndOwnUrls) {
    RTC::detail::PortName parts;
    ASSERT_TRUE(RTC::detail::splitPortName("kelda0.frame", parts));
    EXPECT_EQ(parts.instance, "kelda0");
    EXPECT_EQ(parts.port, "frame");
    for (const char* bad : {"kelda0", ".frame", "kelda0.", ""})
        EXPECT_FALSE(RTC::detail::splitPortName(bad, parts)) << bad;

    const std::string own = "corbaloc::127.0.0.1:2810";
    std::string key;
    EXPECT_TRUE(RTC::detail::isOwnUrl(own + "/kelda0.th", own, &key));
    EXPECT_EQ(key, "kelda0.th");
    for (const char* other :
         {"corbaloc::127.0.0.1:28100/kelda0.th", "corbaloc::127.0.0.2:2810/kelda0.th",
          "corbaloc::127.0.0.1:2810/", "corbaloc::127.0.0.1:281/kelda0.th"})
        EXPECT_FALSE(RTC::detail::isOwnUrl(other, own, &key)) << other;
}

}  // namespace
