// Creating components from several threads at once: instance names, the
// max_instance bound, and a shutdown that overtakes creations in flight. Each
// case runs with a manager of its own, in a child process (own_process.h).
#include <echo.hh>
#include <set>
#include <thread>

#include "../common/eventually.h"
#include "own_process.h"

namespace {

using probe::Problems;

// Starts `threads` creations of `id` at once; each writes the instance name it
// got ("" for none) to `names` and counts itself in `done`.
void createAtOnce(RTC::Manager& m, const char* id, int threads, std::vector<std::thread>& running,
                  std::vector<std::string>& names, std::atomic<int>& done) {
    names.assign(static_cast<std::size_t>(threads), "");
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&m, id, t, &names, &done] {
            RTC::RTObject_impl* rtc = m.createComponent(id);
            names[static_cast<std::size_t>(t)] = rtc ? rtc->instanceName() : "";
            ++done;
        });
}

void joinAll(std::vector<std::thread>& threads) {
    for (auto& t : threads) t.join();
    threads.clear();
}

TEST(Creation, CreationsInFlightCountAgainstMaxInstanceAndStayHidden) {
    probe::inOwnProcess(
        [](Problems& p) {
            RTC::Manager& m = probe::startManager();
            auto& counts = probe::slowCounts();
            p.check(probe::registerSlow(m, "slow", "2"), "factory not registered");
            std::vector<std::thread> threads;
            std::vector<std::string> names;
            std::atomic<int> done{0};
            createAtOnce(m, "slow", 3, threads, names, done);
            // Two constructors are held at the gate; the third creation is refused
            // at once, without waiting for them.
            p.check(counts.gate.awaitWaiting(2), "two constructors never ran");
            p.check(probe::eventually([&] { return done.load() == 1; }),
                    "the creation over max_instance waited for the others");
            p.check(
                m.getComponents().empty() && !m.getComponent("slow0") && !m.getComponent("slow1"),
                "a component under construction is listed");
            counts.gate.open();
            joinAll(threads);
            const std::multiset<std::string> got(names.begin(), names.end());
            p.check(got == std::multiset<std::string>{"", "slow0", "slow1"},
                    "names: " + names[0] + "," + names[1] + "," + names[2]);
            p.check(m.getComponents().size() == 2 && m.getComponent("slow1"),
                    "built ones not listed");
            m.shutdown();
            p.check(counts.built == 2 && counts.destroyed == 2, "built/destroyed differ");
        },
        "cannot create 'slow': max_instance 2 reached");
}

TEST(Creation, InstanceNamesAreUniqueAcrossFactoriesOfOneTypeName) {
    probe::inOwnProcess([](Problems& p) {
        // The module's factories "svcprobe" and "svcprobe_twin" share a type
        // name; their components offer the Echo service.
        RTC::Manager& m = probe::startManager({"--module-dir", ARMCTL_TEST_MODULE_DIR});
        std::string error;
        p.check(m.load("svcprobe", &error), error);
        // From several threads at once, alternating factories.
        constexpr int THREADS = 4;
        std::vector<std::string> names(THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back([&, t] {
                RTC::RTObject_impl* rtc = m.createComponent(t % 2 ? "svcprobe_twin" : "svcprobe");
                names[static_cast<std::size_t>(t)] = rtc ? rtc->instanceName() : "(none)";
            });
        joinAll(threads);
        const std::set<std::string> got(names.begin(), names.end());
        std::set<std::string> expected;
        for (int n = 0; n < THREADS; ++n) expected.insert("svcprobe" + std::to_string(n));
        std::string list;
        for (const auto& n : names) list += n + " ";
        p.check(got == expected, "names: " + list);
        // Each one's service answers under its own name.
        for (const auto& name : expected) {
            try {
                CORBA::Object_var obj =
                    m.getORB()->string_to_object(m.serviceUrl(name, "echo").c_str());
                Echo_var echo = Echo::_narrow(obj);
                p.check(!CORBA::is_nil(echo) && echo->twice(4) == 8, name + ": no answer");
            } catch (const CORBA::Exception& e) {
                p.check(false, name + ": " + e._name());
            }
        }
        m.shutdown();
    });
}

TEST(Creation, ShutdownDuringCreationsLeavesNoComponentBehind) {
    probe::inOwnProcess([](Problems& p) {
        RTC::Manager& m = probe::startManager();
        auto& counts = probe::slowCounts();
        p.check(probe::registerSlow(m, "slow"), "factory not registered");
        std::vector<std::thread> threads;
        std::vector<std::string> names;
        std::atomic<int> done{0};
        createAtOnce(m, "slow", 3, threads, names, done);
        p.check(counts.gate.awaitWaiting(3), "the constructors never ran");
        std::thread stopper([&] { m.shutdown(); });
        p.check(probe::eventually([&] { return m.isShuttingDown(); }), "shutdown not requested");
        counts.gate.open();
        joinAll(threads);
        stopper.join();
        for (const auto& name : names) p.check(name.empty(), name + " created during shutdown");
        p.check(m.getComponents().empty(), "components left after shutdown");
        p.check(m.createComponent("slow") == nullptr, "created after shutdown");
        p.check(counts.built == 3 && counts.destroyed == 3,
                "built " + std::to_string(counts.built) + ", destroyed " +
                    std::to_string(counts.destroyed));
    });
}

}  // namespace
