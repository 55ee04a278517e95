// A host under a client that reaches its port and sends what it likes: huge
// samples, huge names, a crowd of subscriptions, a sample sent round a cycle
// of connections. None of it makes the host grow, spin, fill its stderr or
// lock the operator out.
#include <gtest/gtest.h>

#include <Remote.hh>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../common/eventually.h"
#include "../common/host.h"
#include "../common/orb_environment.h"
#include "../common/proc_state.h"

ARMCTL_ORB_ENVIRONMENT("flood_test");

namespace {

// A comphost with a simulator, a kinematics and a transform (active), and
// its control object.
struct Host {
    // The three components of the flood cases, or what `args` says.
    explicit Host(std::vector<std::string> args = {"--load", "halmir", "--load", "kelda", "--load",
                                                   "umbrin", "--create", "halmir", "--create",
                                                   "kelda", "--create", "umbrin", "--activate"})
        : child(ARMCTL_BIN_DIR "/comphost", withEndpoint(std::move(args)),
                probe::ChildHost::Start::AwaitReady, probe::ChildHost::Capture::StdoutAndStderr) {
        if (child.url().empty()) return;
        CORBA::Object_var object =
            probe::orb()->string_to_object((child.url() + "/manager").c_str());
        control = RTC::Control::_narrow(object);
    }
    static std::vector<std::string> withEndpoint(std::vector<std::string> args) {
        args.insert(args.begin(), {"--endpoint", "127.0.0.1:0"});
        return args;
    }
    template <class Ref>
    typename Ref::_var_type at(const std::string& key) const {
        CORBA::Object_var object =
            probe::orb()->string_to_object((child.url() + "/" + key).c_str());
        return Ref::_narrow(object);
    }
    int port() const { return std::stoi(child.url().substr(child.url().rfind(':') + 1)); }
    // The host's resident memory in kB.
    long residentKb() const { return std::stol(probe::statusField(child.pid(), "VmRSS:")); }

    probe::ChildHost child;
    RTC::Control_var control;
};

const RTC::PortState* portOf(const RTC::ComponentStateSeq& list, const std::string& name) {
    const auto dot = name.find('.');
    for (CORBA::ULong i = 0; i < list.length(); ++i) {
        if (name.compare(0, dot, list[i].name.in()) != 0) continue;
        for (CORBA::ULong p = 0; p < list[i].ports.length(); ++p)
            if (name.substr(dot + 1) == list[i].ports[p].name.in()) return &list[i].ports[p];
    }
    return nullptr;
}

std::string refusalOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RTC::ControlError& e) {
        return e.reason.in();
    }
    return "<accepted>";
}

// 250,000 values into the simulator's 7-value "vel", over a connection, more
// times than the port's buffer holds: each is refused (too long) and counted,
// and the host keeps none of them.
TEST(Flood, SamplesLongerThanThePortReadsAreRefusedAndNotKept) {
    Host host;
    ASSERT_FALSE(host.child.url().empty()) << host.child.output();
    RTC::DataInPort_var vel = host.at<RTC::DataInPort>("halmir0.vel");
    RTC::TimedDoubleSeq huge;
    huge.tm = RTC::Time{};
    huge.data.length(250000);
    for (CORBA::ULong i = 0; i < huge.data.length(); ++i) huge.data[i] = 0.001;

    constexpr int SAMPLES = 100;  // the buffer holds 64
    int refusedAsTooLong = 0;
    long before = 0;
    for (int i = 1; i <= SAMPLES; ++i) {
        RTC::SendInfo sending{0x5eed, static_cast<CORBA::ULongLong>(i), 0, 0, 1};
        try {
            vel->deliver_doubles(huge, sending);
        } catch (const CORBA::BAD_PARAM& e) {
            if (e.minor() == 0x52544306) ++refusedAsTooLong;  // sample too long
        }
        // Measured once the ORB's own buffers have held one such request.
        if (i == 4) before = host.residentKb();
    }
    EXPECT_EQ(refusedAsTooLong, SAMPLES);
    RTC::ComponentStateSeq_var list = host.control->list();
    const RTC::PortState* port = portOf(list.in(), "halmir0.vel");
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->refused, static_cast<CORBA::ULongLong>(SAMPLES));
    EXPECT_EQ(port->accepted, 0u);
    // Kept, the samples would take 64 x 2 MB. AddressSanitizer keeps freed
    // blocks in its quarantine (256 MB), so the host's size says nothing there.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(host.residentKb() - before, 32 * 1024) << "from " << before << " kB";
#else
    (void)before;
#endif
}

// The transform's out-port connected to its own in-port under another
// spelling of the host's address, so the host takes it for another process:
// one sample written into it goes round the cycle, across the connection,
// until the chain has made its 256 deliveries; then the transform's write is
// refused and counted, and the cycle stops.
TEST(Flood, ASampleGoesRoundACycleAcrossProcessesABoundedNumberOfTimes) {
    Host host;
    ASSERT_FALSE(host.child.url().empty()) << host.child.output();
    const std::string self =
        "corbaloc:iiop:127.0.0.1:" + std::to_string(host.port()) + "/umbrin0.in";
    host.control->connect("umbrin0.out", self.c_str(), RTC::defaultConnectionPolicy());

    RTC::DataInPort_var in = host.at<RTC::DataInPort>("umbrin0.in");
    RTC::TimedDoubleSeq frame;
    frame.tm = RTC::Time{};
    frame.data.length(12);
    const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30};
    for (CORBA::ULong i = 0; i < 12; ++i) frame.data[i] = identity[i];
    in->put_doubles(frame, 0, 0);

    auto counts = [&] {
        RTC::ComponentStateSeq_var list = host.control->list();
        const RTC::PortState* taken = portOf(list.in(), "umbrin0.in");
        const RTC::PortState* out = portOf(list.in(), "umbrin0.out");
        return std::make_pair(taken ? taken->accepted : 0, out ? out->refused_writes : 0);
    };
    // The cycle ends with a refused write; nothing is taken after it.
    ASSERT_TRUE(
        probe::eventually([&] { return counts().second > 0; }, 20.0, std::chrono::milliseconds(20)))
        << "taken: " << counts().first;
    const auto ended = counts();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(counts(), ended);
    EXPECT_EQ(ended.second, 1u);
    // The tool's sample, then one for each of the chain's deliveries (a
    // sample left in the port's mailbox for another thread goes on with that
    // thread's budget, so a round may count twice, never without end).
    EXPECT_GE(ended.first, 1u + 256u);
    EXPECT_LE(ended.first, 2 * (1u + 256u));
}

// Subscriptions have slots of their own on each out-port: a client that
// takes them all leaves every connection slot to the operator, and is told
// in one sentence when there are no more.
TEST(Flood, SubscriptionsNeverTakeTheSlotsOfConnections) {
    Host host;
    ASSERT_FALSE(host.child.url().empty()) << host.child.output();
    for (int i = 0; i < 16; ++i) host.control->subscribe("kelda0.frame", 1);
    EXPECT_EQ(refusalOf([&] { host.control->subscribe("kelda0.frame", 1); }),
              "cannot connect kelda0.frame to subscription17: too many subscriptions (16)");
    EXPECT_EQ(refusalOf([&] {
                  host.control->connect("kelda0.frame", "umbrin0.in",
                                        RTC::defaultConnectionPolicy());
              }),
              "<accepted>");
}

// A host takes at most 256 components: creations from four clients at once
// (of a component without a limit of its own) stop at exactly that many,
// each one beyond refused with one sentence.
TEST(Flood, ComponentsPerHostAreCappedUnderConcurrentCreations) {
    Host host({"--module-dir", ARMCTL_TEST_MODULE_DIR, "--load", "svcprobe"});
    ASSERT_FALSE(host.child.url().empty()) << host.child.output();
    std::atomic<int> created{0};
    std::vector<std::string> refusals(4);
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            for (;;) {
                const std::string reason = refusalOf(
                    [&] { CORBA::String_var name = host.control->create("svcprobe_many"); });
                if (reason != "<accepted>") {
                    refusals[c] = reason;
                    return;
                }
                ++created;
            }
        });
    for (auto& t : clients) t.join();
    EXPECT_EQ(created.load(), 256);
    for (const auto& reason : refusals)
        EXPECT_EQ(
            reason,
            "cannot create \"svcprobe_many\": this host has 256 components, the most it takes");
    RTC::ComponentStateSeq_var components = host.control->list();
    EXPECT_EQ(components->length(), 256u);
}

// Refusals of requests that carry huge names quote a short prefix of each
// name, and the host's stderr does not echo them either.
TEST(Flood, RefusalsQuoteOnlyAShortPrefixOfWhatTheyWereSent) {
    Host host;
    ASSERT_FALSE(host.child.url().empty()) << host.child.output();
    const std::string huge(1 << 20, 'x');
    const std::string hugeUrl = "corbaloc::127.0.0.1:1/" + huge;
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"create", [&] { host.control->create(huge.c_str()); }},
        {"load", [&] { host.control->load(huge.c_str()); }},
        {"delete", [&] { host.control->delete_component(huge.c_str()); }},
        {"activate", [&] { host.control->activate(huge.c_str()); }},
        {"connect from",
         [&] {
             host.control->connect(huge.c_str(), "umbrin0.in", RTC::defaultConnectionPolicy());
         }},
        {"connect to",
         [&] {
             host.control->connect("kelda0.frame", huge.c_str(), RTC::defaultConnectionPolicy());
         }},
        {"connect to a URL",
         [&] {
             host.control->connect("kelda0.frame", hugeUrl.c_str(), RTC::defaultConnectionPolicy());
         }},
        {"disconnect", [&] { host.control->disconnect("kelda0.frame", huge.c_str()); }},
        {"service", [&] { host.control->service("kelda0", huge.c_str()); }},
        {"subscribe", [&] { host.control->subscribe(huge.c_str(), 1); }},
    };
    const std::size_t said = host.child.output().size();
    for (int round = 0; round < 5; ++round) {
        for (const auto& call : calls) {
            SCOPED_TRACE(call.first);
            const std::string reason = refusalOf(call.second);
            EXPECT_NE(reason, "<accepted>");
            EXPECT_LT(reason.size(), 400u) << reason.substr(0, 400);
            EXPECT_NE(reason.find(" bytes)"), std::string::npos) << reason.substr(0, 400);
        }
    }
    host.child.waitFor("never said", 0.2);
    EXPECT_LT(host.child.output().size() - said, 5 * calls.size() * 400);
}

}  // namespace
