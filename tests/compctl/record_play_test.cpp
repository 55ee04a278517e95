// `record` and `play` through compctl's library against host processes,
// with recordings kept in memory (memory_recording.h): nothing lost at 100 Hz
// and 1 kHz, losses counted exactly, a killed and restarted host, frames of
// a loop replayed into a fresh frame control giving the recorded velocities
// sample by sample, and a play that refuses a mismatch before writing
// anything.
#include <gtest/gtest.h>

#include <rtc/Clock.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "../common/eventually.h"
#include "../common/host.h"
#include "compctl.h"
#include "memory_recording.h"
#include "operations.h"
#include "owned_orb.h"
#include "play.h"
#include "record.h"

namespace compctl {
namespace {

// Host joins this with the program name, so the macro has to expand to a string literal naming the
// directory of the host programs.
const std::string BIN = ARMCTL_BIN_DIR;

// Runs one host program as a child process and remembers the address it got. The address outlives
// the process, so a test can kill the host and bring it back where its clients expect it.
class Host {
  public:
    // Port 0 in the default lets the system choose a free port; start() then reads the real one
    // back from the child's url.
    Host(const std::string& program, std::vector<std::string> args,
         const std::string& endpoint = "127.0.0.1:0")
        : m_program(program), m_args(std::move(args)) {
        // gtest's fatal assertions need a function returning void, which a constructor is not, so
        // the check sits in start(). If it fails, only start() returns: m_address stays empty and
        // the test body goes on.
        start(endpoint);
    }
    const std::string& address() const { return m_address; }
    void killHard() { m_child->stop(SIGKILL); }
    // A stopped process keeps its memory, its subscriptions and its port but answers nothing,
    // whereas killHard() ends the process and loses them.
    void freeze() { kill(m_child->pid(), SIGSTOP); }
    void thaw() { kill(m_child->pid(), SIGCONT); }
    // Starts the program again on the endpoint it had.
    void restart() {
        // start() builds the new child before its assignment destroys the old one. Without this
        // reset both objects would exist at once over the same port.
        m_child.reset();
        start(m_address);
    }

  private:
    void start(const std::string& endpoint) {
        // A copy, so that m_args never holds an endpoint and a restart does not pass two. On
        // restart `endpoint` refers to m_address itself; it is copied into the arguments here,
        // before m_address is assigned again below.
        std::vector<std::string> args = m_args;
        args.insert(args.begin(), {"--endpoint", endpoint});
        m_child = std::make_unique<probe::ChildHost>(BIN + "/" + m_program, args);
        ASSERT_FALSE(m_child->url().empty()) << m_child->output();
        m_address = m_child->url().substr(std::string("corbaloc::").size());
    }
    std::string m_program;
    std::vector<std::string> m_args;
    std::unique_ptr<probe::ChildHost> m_child;
    std::string m_address;
};

Address port(const std::string& host, const std::string& instance, const std::string& name) {
    return Address{host, instance, name};
}

// compctl's command in this process, on the test's ORB; fails the test
// unless it succeeds.
void compctl(const OwnedOrb& orb, const std::vector<std::string>& args) {
    // Both streams are kept so that a failing command shows what it printed. The assertion returns
    // from this helper only; the calling test carries on.
    std::ostringstream out, err;
    ASSERT_EQ(runCompctl(orb.get(), args, out, err), 0) << out.str() << err.str();
}

// A recording running on a thread of its own into a memory sink.
class Recorder {
  public:
    Recorder(Session& session, RecordSettings settings) : m_settings(std::move(settings)) {
        // Planning happens on the caller's thread, so a refused port throws into the test. Thrown
        // inside the new thread, it would end the whole process.
        const RecordPlan plan = planRecording(session, m_settings);
        // The plan is copied into the thread, but the session is only referred to, so it has to
        // outlive the Recorder.
        m_thread = std::thread([this, &session, plan] {
            ProgressLine progress(m_progress, false);
            m_totals = recordPorts(session, plan, m_settings, m_sink, m_stop, progress);
        });
    }
    // Tests leave early when an ASSERT fails, and destroying a std::thread that is still joinable
    // terminates the process. Stopping here covers that path.
    ~Recorder() { stop(); }
    const RecordTotals& stop() {
        // The flag has to be set before the join, or the join would wait on a recording that was
        // never told to end. The joinable() test allows a second call, which the destructor makes
        // after an explicit stop(). m_totals is written by the thread, so it is read only after
        // the join.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        return m_totals;
    }
    // Meant for polling while the recording still runs; after stop() the same call gives the final
    // state.
    probe::MemoryRecording now() const { return m_sink.snapshot(); }
    // Call this after stop(): the recording thread writes to the string stream without a lock.
    std::string progressLines() const { return m_progress.str(); }

  private:
    RecordSettings m_settings;
    probe::MemorySink m_sink;
    std::atomic<bool> m_stop{false};
    std::ostringstream m_progress;
    RecordTotals m_totals;
    std::thread m_thread;
};

// Waits until `out` has a connection: a recorder's subscription is one.
void awaitSubscribed(Session& session, const Address& out) {
    ASSERT_TRUE(probe::eventually(
        [&] {
            // Each turn takes a new snapshot. The count() test comes before at(), which would
            // throw while the port is not listed.
            const HostSnapshot s = takeSnapshot(session, out.host);
            const auto c = s.components.find(out.instance);
            return c != s.components.end() && c->second.peers.count(out.port) &&
                   !c->second.peers.at(out.port).empty();
        },
        5.0, std::chrono::milliseconds(10)))
        << out.local() << " was not subscribed";
}

// Numbers missing between consecutive samples of one subscription.
std::uint64_t missingNumbers(const std::vector<recording::Sample>& samples) {
    // Works on neighbours only, so samples lost before the first one recorded are not counted, and
    // an empty or single-sample list gives 0.
    std::uint64_t missing = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_GT(samples[i].seq, samples[i - 1].seq) << "at sample " << i;
        // Numbers 1, 2, 5 give 0 for the first pair and 5 - 2 - 1 = 2 for the second. The
        // difference means a count only while the numbers rise, which the check above establishes.
        missing += samples[i].seq - samples[i - 1].seq - 1;
    }
    return missing;
}

// Adds up the counts carried by the events and not the events themselves, since one event can
// stand for several lost samples.
std::uint64_t droppedCount(const probe::MemoryRecording& r, const std::string& topic) {
    std::uint64_t n = 0;
    for (const auto& e : probe::eventsOf(r, topic))
        if (e.kind == "dropped") n += e.count;
    return n;
}

// Joint angles 1 ms apart, as a recording to play into a kinematics' "th".
probe::MemoryRecording anglesAt1kHz(std::size_t count) {
    probe::MemoryRecording r;
    r.streams = {{"halmir0.th", "TimedDoubleSeq", 7, ""}};
    const std::int64_t t0 = RTC::toNanoseconds(RTC::wallClock().now());
    for (std::size_t i = 0; i < count; ++i) {
        // The angle grows with each sample, so no two are alike: from 0.3 at the first to 0.3 +
        // 0.1499 = 0.4499 at the 1500th.
        const double a = 0.3 + 1e-4 * static_cast<double>(i);
        // Stamps are in nanoseconds, so 1000000 is the 1 ms step, and 1500 samples span 1.499 s.
        // Sample numbers start from 1, as those of a subscription do.
        const std::int64_t stamp = t0 + static_cast<std::int64_t>(i) * 1000000;
        r.samples.push_back({0, i + 1, stamp, stamp, {0.1, a, 0.0, 1.3, 0.0, 0.8, a}});
    }
    return r;
}

// Frames and Jacobians of a kinematics fed by the simulator at 100 Hz, and
// by 1500 angles played into it at 1 kHz: every sample in the recording,
// numbered without a gap.
TEST(Record, NothingIsLostAt100HzAnd1kHz) {
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "1 kHz" : "100 Hz");
        Host sim("comphost", {"--load", "halmir", "--load", "kelda", "--create", "halmir",
                              "--create", "kelda", "--activate"});
        const OwnedOrb orb;
        const std::string& at = sim.address();
        // In the fast round halmir0 is neither active nor connected, so the played angles are the
        // only ones kelda0 takes. The exact count expected below depends on that.
        if (fast)
            compctl(orb, {"--host", at, "deactivate", "halmir0"});
        else
            compctl(orb, {"--host", at, "connect", "halmir0.th", "kelda0.th"});
        Session session(orb.get(), 2000);
        RecordSettings settings;
        settings.ports = {port(at, "kelda0", "frame"), port(at, "kelda0", "jacob")};
        constexpr std::size_t PLAYED = 1500;
        probe::MemoryRecording r;
        RecordTotals totals;
        {
            Recorder recorder(session, settings);
            // Playing has to wait for the subscription: a sample published before it would be
            // missing from the recording and spoil the exact count.
            awaitSubscribed(session, settings.ports[1]);
            if (fast) {
                PlaySettings play;
                play.map = {{"halmir0.th", port(at, "kelda0", "th")}};
                const probe::MemoryRecording angles = anglesAt1kHz(PLAYED);
                // Planning and playing are both handed the opener, and each call of it makes a new
                // source over the same recording.
                const SourceOpener open = [&] {
                    return std::make_unique<probe::MemorySource>(angles);
                };
                PlayPlan plan = planPlay(session, open, play);
                std::ostringstream progressText;
                ProgressLine progress(progressText, false);
                // The stop flag is a temporary that stays false, so the play ends by itself at the
                // end of the recording.
                EXPECT_EQ(
                    playRecording(session, plan, open, play, std::atomic<bool>{false}, progress)
                        .puts,
                    PLAYED);
                // The last results may arrive after the play has returned. The outcome of the wait
                // is not asserted, because a shortfall shows in the sample counts below.
                probe::eventually(
                    [&] {
                        return probe::samplesOf(recorder.now(), "kelda0.jacob").size() >= PLAYED;
                    },
                    5.0, std::chrono::milliseconds(20));
            } else {
                // At 100 Hz this gives about 150 samples; the check below asks for 100, which
                // leaves room for a slow start.
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            }
            // The stop comes before the snapshot: it joins the thread, so `r` holds all that was
            // written and the sink is closed.
            totals = recorder.stop();
            r = recorder.now();
            EXPECT_NE(recorder.progressLines().find("samples/s"), std::string::npos);
        }
        EXPECT_TRUE(r.closed);
        ASSERT_EQ(r.streams.size(), 2u);
        EXPECT_EQ(totals.samples, r.samples.size());
        EXPECT_EQ(totals.dropped, 0u);
        // No event of any kind is expected here, so each one is reported as a failure with its
        // text.
        for (const auto& e : r.events) ADD_FAILURE() << e.kind << ": " << e.text;
        for (const std::string topic : {"kelda0.frame", "kelda0.jacob"}) {
            const auto samples = probe::samplesOf(r, topic);
            if (fast)
                EXPECT_EQ(samples.size(), PLAYED) << topic;
            else
                EXPECT_GE(samples.size(), 100u) << topic;
            EXPECT_EQ(missingNumbers(samples), 0u) << topic;
            for (std::size_t i = 1; i < samples.size(); ++i)
                ASSERT_GE(samples[i].stampNs, samples[i - 1].stampNs) << topic;
        }
        for (const auto& s : r.streams) {
            EXPECT_EQ(s.type, "TimedDoubleSeq");
            EXPECT_EQ(s.host, "corbaloc::" + at);
            // A frame is nine rotation values followed by three of position, 12 in all.
            if (s.topic == "kelda0.frame") {
                EXPECT_EQ(s.length, 12u);
            }
        }
    }
}

// --all takes every out-port of its hosts, once even when also named; a
// port name on two hosts, or a port that is not an out-port, is refused.
TEST(Record, ThePlanTakesEveryOutPortOnceAndRefusesWhatCannotBeOneStream) {
    Host sim("comphost",
             {"--load", "halmir", "--load", "kelda", "--create", "halmir", "--create", "kelda"});
    // The twin also holds a halmir0, so the same port name exists on two hosts.
    Host twin("comphost", {"--load", "halmir", "--create", "halmir"});
    const OwnedOrb orb;
    Session session(orb.get(), 2000);
    RecordSettings settings;
    settings.allHosts = {sim.address()};
    settings.ports = {port(sim.address(), "kelda0", "frame")};
    const RecordPlan plan = planRecording(session, settings);
    ASSERT_EQ(plan.hosts.size(), 1u);
    EXPECT_EQ(plan.hosts[0].url, "corbaloc::" + sim.address());
    EXPECT_FALSE(plan.hosts[0].startId.empty());
    // A multiset, because a set would hide a port planned twice. kelda0.frame is asked for both by
    // --all and by name, and must appear once.
    std::multiset<std::string> names;
    for (const auto& p : plan.hosts[0].ports) {
        names.insert(p.port.local());
        EXPECT_EQ(p.type, "TimedDoubleSeq") << p.port.local();
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"halmir0.th", "kelda0.frame", "kelda0.jacob"}));

    // Each row makes one mistake, and its last field is a part of the message that has to come
    // back. In the first row two hosts offer halmir0.th, and streams are named by instance and
    // port without the host. In the last, kelda0 is asked of the twin, which created only halmir0.
    const struct {
        const char* what;
        std::vector<std::string> allHosts;
        std::vector<Address> ports;
        std::string refusal;
    } refused[] = {
        {"one name on two hosts", {sim.address(), twin.address()}, {}, "halmir0.th is on "},
        {"an in-port", {}, {port(sim.address(), "kelda0", "th")}, "kelda0.th is not an out-port"},
        {"no such port", {}, {port(twin.address(), "kelda0", "frame")}, "is not an out-port on"},
    };
    for (const auto& c : refused) {
        RecordSettings bad;
        bad.allHosts = c.allHosts;
        bad.ports = c.ports;
        try {
            // Reaching the next line means the bad plan was accepted. Only Failure is caught; any
            // other exception is left to gtest, which fails the test.
            planRecording(session, bad);
            ADD_FAILURE() << c.what << ": not refused";
        } catch (const Failure& f) {
            EXPECT_NE(std::string(f.what()).find(c.refusal), std::string::npos)
                << c.what << ": " << f.what();
        }
    }
}

// A shallow subscription on a 100 Hz port whose pulls wait, a turn in two,
// on a silent port of the same host: samples are lost, and the events count
// exactly the numbers missing from the stream.
TEST(Record, SamplesLostBetweenPullsAreCountedExactly) {
    Host sim("comphost", {"--load", "halmir", "--load", "kelda", "--create", "halmir", "--create",
                          "kelda", "--activate"});
    const OwnedOrb orb;
    compctl(orb, {"--host", sim.address(), "deactivate", "kelda0"});
    Session session(orb.get(), 2000);
    RecordSettings settings;
    settings.ports = {port(sim.address(), "halmir0", "th"), port(sim.address(), "kelda0", "frame")};
    // The recording runs on the test's own thread and its stop flag never changes, so this
    // duration is what ends it.
    settings.durationS = 1.0;
    // Two samples of a 100 Hz port cover about 20 ms, so a pull that comes much later than that
    // finds numbers missing.
    settings.depth = 2;
    probe::MemorySink sink;
    std::ostringstream progressText;
    ProgressLine progress(progressText, false);
    const RecordTotals totals = recordPorts(session, planRecording(session, settings), settings,
                                            sink, std::atomic<bool>{false}, progress);
    const probe::MemoryRecording r = sink.snapshot();
    const auto th = probe::samplesOf(r, "halmir0.th");
    const std::uint64_t missing = missingNumbers(th);
    // Without this check a run that lost nothing would pass the two comparisons below as 0 == 0
    // and show nothing.
    EXPECT_GT(missing, 0u);
    EXPECT_EQ(droppedCount(r, "halmir0.th"), missing);
    EXPECT_EQ(totals.dropped, missing);
    // Confirms the premise of the test: the second port really was silent, so pulls on it had to
    // wait.
    EXPECT_TRUE(probe::samplesOf(r, "kelda0.frame").empty());
}

// SIGKILL leaves the host no chance to say goodbye, so the recorder has to find out by silence.
// The outage must count as one gap with one event at each end, and the same stream must go on
// after the restart.
TEST(Record, AKilledHostIsAGapAndItsRestartResumesTheStream) {
    Host sim("comphost", {"--load", "halmir", "--create", "halmir", "--activate"},
             "127.0.0.1:23817");
    const OwnedOrb orb;
    Session session(orb.get(), 1000);
    RecordSettings settings;
    settings.ports = {port(sim.address(), "halmir0", "th")};
    Recorder recorder(session, settings);
    // Takes a new snapshot at each call, so the polls below see the recording grow.
    auto thSamples = [&] { return probe::samplesOf(recorder.now(), "halmir0.th"); };
    ASSERT_TRUE(probe::eventually([&] { return thSamples().size() >= 50; }, 10.0,
                                  std::chrono::milliseconds(20)));
    sim.killHard();
    auto hasEvent = [&](const char* kind) {
        for (const auto& e : probe::eventsOf(recorder.now(), "halmir0.th"))
            if (e.kind == kind) return true;
        return false;
    };
    ASSERT_TRUE(probe::eventually([&] { return hasEvent("host silent"); }, 10.0,
                                  std::chrono::milliseconds(20)));
    // Read after the silence is noted and before the restart, while no process can publish. It is
    // therefore the index of the first sample that the new process sends.
    const std::size_t beforeRestart = thSamples().size();
    sim.restart();
    // Both conditions are needed: the event shows that the restart was noticed, the 50 further
    // samples that the stream really goes on. They also make th[beforeRestart] exist for the last
    // check.
    ASSERT_TRUE(probe::eventually(
        [&] { return hasEvent("host restarted") && thSamples().size() >= beforeRestart + 50; },
        10.0, std::chrono::milliseconds(20)));
    const RecordTotals totals = recorder.stop();
    const probe::MemoryRecording r = recorder.now();
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(totals.gaps, 1u);
    std::vector<std::string> kinds;
    for (const auto& e : probe::eventsOf(r, "halmir0.th")) kinds.push_back(e.kind);
    // The exact list also shows that numbers starting over are not reported as dropped samples.
    EXPECT_EQ(kinds, (std::vector<std::string>{"host silent", "host restarted"}));
    const auto th = probe::samplesOf(r, "halmir0.th");
    // The new process numbers its subscription's samples from 1 again.
    EXPECT_LT(th[beforeRestart].seq, th[beforeRestart - 1].seq);
}

// A frozen host is a gap too; the same process answering again is "host
// back", and its subscription (kept meanwhile) goes on where it was.
TEST(Record, AFrozenHostIsAGapUntilItAnswersAgain) {
    Host sim("comphost", {"--load", "halmir", "--create", "halmir", "--activate"});
    const OwnedOrb orb;
    Session session(orb.get(), 300);
    RecordSettings settings;
    settings.ports = {port(sim.address(), "halmir0", "th")};
    Recorder recorder(session, settings);
    auto thSamples = [&] { return probe::samplesOf(recorder.now(), "halmir0.th"); };
    auto kinds = [&] {
        std::vector<std::string> k;
        for (const auto& e : probe::eventsOf(recorder.now(), "halmir0.th")) k.push_back(e.kind);
        return k;
    };
    ASSERT_TRUE(probe::eventually([&] { return thSamples().size() >= 20; }, 10.0,
                                  std::chrono::milliseconds(10)));
    sim.freeze();
    // The first event of any kind ends this wait; which kinds came, and in what order, is compared
    // after the thaw.
    ASSERT_TRUE(
        probe::eventually([&] { return !kinds().empty(); }, 10.0, std::chrono::milliseconds(10)));
    const std::size_t beforeThaw = thSamples().size();
    sim.thaw();
    ASSERT_TRUE(probe::eventually([&] { return thSamples().size() >= beforeThaw + 20; }, 10.0,
                                  std::chrono::milliseconds(10)));
    const RecordTotals totals = recorder.stop();
    std::vector<std::string> gapEvents = kinds();
    // Whether a pull was cut off with samples in hand depends on timing, so "dropped" events may
    // or may not be there. They are taken out before the fixed sequence is compared, and their
    // total is checked at the end.
    gapEvents.erase(std::remove(gapEvents.begin(), gapEvents.end(), "dropped"), gapEvents.end());
    EXPECT_EQ(gapEvents, (std::vector<std::string>{"host silent", "host back"}));
    EXPECT_EQ(totals.gaps, 1u);
    // A pull cut off by its time-out may have taken samples on the host that
    // never came back: counted all the same.
    EXPECT_EQ(missingNumbers(thSamples()), totals.dropped);
}

// The commands refuse what cannot be recorded or played before a file is
// made or read: one sentence, exit 1.
TEST(RecordCommand, ABadPortIsRefusedBeforeTheFileIsMade) {
    Host sim("comphost", {"--load", "kelda", "--create", "kelda"});
    const OwnedOrb orb;
    // The process id keeps test runs side by side from looking at the same file.
    const std::string file = ::testing::TempDir() + "refused" + std::to_string(::getpid());
    std::ostringstream out, err;
    EXPECT_EQ(
        runCompctl(orb.get(), {"--host", sim.address(), "record", file, "kelda0.th"}, out, err), 1);
    EXPECT_EQ(err.str(), "compctl: kelda0.th is not an out-port on " + sim.address() + "\n");
    // access() with F_OK returns non-zero when there is no such file.
    EXPECT_NE(::access(file.c_str(), F_OK), 0) << "a file was made";
}

// A host that drops the recorder's subscription (here by hand, as its
// reaper does after 5 s without a pull): subscribed again, the stream goes on.
TEST(Record, ASubscriptionTheHostDroppedIsMadeAgain) {
    Host sim("comphost", {"--load", "halmir", "--create", "halmir", "--activate"});
    const OwnedOrb orb;
    Session session(orb.get(), 1000);
    RecordSettings settings;
    settings.ports = {port(sim.address(), "halmir0", "th")};
    Recorder recorder(session, settings);
    awaitSubscribed(session, settings.ports[0]);
    // Makes sure that the recorder holds subscription 1, since the number is written out in the
    // unsubscribe call below.
    const HostSnapshot before = takeSnapshot(session, sim.address());
    ASSERT_EQ(before.components.at("halmir0").peers.at("th"),
              std::vector<std::string>{"subscription1"});
    auto thSamples = [&] { return probe::samplesOf(recorder.now(), "halmir0.th"); };
    ASSERT_TRUE(probe::eventually([&] { return thSamples().size() >= 10; }, 5.0,
                                  std::chrono::milliseconds(10)));
    session.control(sim.address())->unsubscribe(1);
    // The number of samples (all of halmir0.th) written before the event.
    auto lostAt = [&]() -> std::optional<std::size_t> {
        // One snapshot serves both lists: samplesBeforeEvent runs parallel to the events, so index
        // i must refer to the same state in each.
        const probe::MemoryRecording r = recorder.now();
        for (std::size_t i = 0; i < r.events.size(); ++i)
            if (r.events[i].kind == "subscription lost") return r.samplesBeforeEvent[i];
        return std::nullopt;
    };
    ASSERT_TRUE(probe::eventually([&] { return lostAt().has_value(); }, 5.0,
                                  std::chrono::milliseconds(10)));
    // With a single stream recorded, the number of samples before the event is also the index of
    // the first one after it. At least 10 samples were in before the unsubscribe, so the element
    // at atLoss - 1 exists.
    const std::size_t atLoss = *lostAt();
    ASSERT_TRUE(probe::eventually([&] { return thSamples().size() >= atLoss + 20; }, 5.0,
                                  std::chrono::milliseconds(10)));
    recorder.stop();
    const auto th = thSamples();
    EXPECT_LT(th[atLoss].seq, th[atLoss - 1].seq);  // a new subscription's numbers
}

// Moves only the position, which sits at indices 9 to 11 behind the nine rotation values, so the
// frame needs at least 12 values. It works on its own copy: position (100, 0, 500) moved by (40,
// -20, -30) becomes (140, -20, 470).
std::vector<double> shifted(std::vector<double> frame, double dx, double dy, double dz) {
    frame[9] += dx;
    frame[10] += dy;
    frame[11] += dz;
    return frame;
}

// The key property of a recording: the frames of a running loop, played
// into a fresh frame control with the same settings, make it publish the
// velocities the loop's frame control published, stamp for stamp.
TEST(Play, ReplayedFramesGiveTheRecordedVelocitiesSampleBySample) {
    Host sim("comphost", {"--load", "halmir", "--load", "kelda"});
    Host ctrl("briskoComp", {});
    Host dls("comphost", {"--load", "solver"});
    const OwnedOrb orb;
    compctl(orb,
            {"apply", ARMCTL_LOOP_WIRING, "--host-alias", "sim=" + sim.address(), "--host-alias",
             "ctrl=" + ctrl.address(), "--host-alias", "dls=" + dls.address()});
    Session session(orb.get(), 2000);
    compctl(orb, {"activate", ctrl.address() + "/brisko0", dls.address() + "/solver0"});
    // The reference is set off from where the arm is now, which gives the loop a distance to close
    // and the velocities something to show.
    const std::vector<double> reference =
        shifted(pullOne(session, port(sim.address(), "kelda0", "frame")), 40, -20, -30);
    writeSample(session, port(ctrl.address(), "brisko0", "ref_frm"), reference);

    RecordSettings settings;
    // Frames and velocities go into one recording because they are paired by stamp further down.
    settings.ports = {port(sim.address(), "kelda0", "frame"),
                      port(ctrl.address(), "brisko0", "vel")};
    probe::MemoryRecording loop;
    {
        Recorder recorder(session, settings);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        recorder.stop();
        loop = recorder.now();
    }
    const auto frames = probe::samplesOf(loop, "kelda0.frame");
    const auto velocities = probe::samplesOf(loop, "brisko0.vel");
    ASSERT_GE(frames.size(), 100u);

    Host fresh("briskoComp", {"--activate"});
    // The fresh control needs the same reference before its first frame arrives, since its
    // velocities are compared for equality with those of the loop.
    writeSample(session, port(fresh.address(), "brisko0", "ref_frm"), reference);
    RecordSettings freshVel;
    freshVel.ports = {port(fresh.address(), "brisko0", "vel")};
    Recorder replay(session, freshVel);
    awaitSubscribed(session, freshVel.ports[0]);
    PlaySettings play;
    // Two seconds of recording play in about half a second. The results are matched by stamp and
    // not by time of arrival, so the speed does not enter the comparison.
    play.rate = 4;
    // The recording also holds brisko0.vel, which is the result to compare with and not an input.
    play.only = {"kelda0.frame"};
    play.map = {{"kelda0.frame", port(fresh.address(), "brisko0", "cur_frm")}};
    const SourceOpener open = [&] { return std::make_unique<probe::MemorySource>(loop); };
    PlayPlan plan = planPlay(session, open, play);
    std::ostringstream progressText;
    ProgressLine progress(progressText, false);
    const PlayTotals played =
        playRecording(session, plan, open, play, std::atomic<bool>{false}, progress);
    EXPECT_EQ(played.samples, frames.size());
    // Each frame has one target, so there are as many writes as samples.
    EXPECT_EQ(played.puts, frames.size());
    EXPECT_EQ(played.failed, 0u);
    ASSERT_TRUE(probe::eventually(
        [&] { return probe::samplesOf(replay.now(), "brisko0.vel").size() >= frames.size(); }, 10.0,
        std::chrono::milliseconds(20)));
    replay.stop();

    std::map<std::int64_t, std::vector<double>> replayed;
    for (const auto& v : probe::samplesOf(replay.now(), "brisko0.vel"))
        replayed[v.stampNs] = v.values;
    std::set<std::int64_t> frameStamps;
    for (const auto& f : frames) frameStamps.insert(f.stampNs);
    std::size_t compared = 0;
    for (const auto& v : velocities) {
        if (!frameStamps.count(v.stampNs)) continue;  // from a frame before the recording
        const auto found = replayed.find(v.stampNs);
        // Fatal, because the next line dereferences `found`.
        ASSERT_NE(found, replayed.end()) << "no replayed velocity for stamp " << v.stampNs;
        // Equality without a tolerance is intended: the same frames and reference have to give the
        // same doubles.
        EXPECT_EQ(found->second, v.values) << "stamp " << v.stampNs;
        ++compared;
    }
    // Guards against a loop that skipped nearly everything. For 200 frames the bound is 200 * 9 /
    // 10 = 180; the margin allows for velocities at the edges of the recording that have no
    // partner.
    EXPECT_GE(compared, frames.size() * 9 / 10);
    // The arm moved: the velocities compared are not all one value.
    std::set<std::vector<double>> distinct;
    for (const auto& v : velocities) distinct.insert(v.values);
    EXPECT_GT(distinct.size(), 10u);
}

// Samples the in-ports of `instance` took or refused, from its host's list.
std::uint64_t inPortTraffic(Session& session, const std::string& host,
                            const std::string& instance) {
    RTC::Control_ptr control = session.control(host);
    RTC::ComponentStateSeq_var components = control->list();
    std::uint64_t n = 0;
    for (CORBA::ULong c = 0; c < components->length(); ++c) {
        if (instance != components[c].name.in()) continue;
        for (CORBA::ULong p = 0; p < components[c].ports.length(); ++p) {
            const RTC::PortState& s = components[c].ports[p];
            // Adds every outcome of a write, so a sample that arrived and was turned away is
            // counted as well.
            if (s.direction == RTC::PORT_IN) n += s.accepted + s.refused + s.stale + s.late;
        }
    }
    return n;
}

// Five frames interleaved with five samples of a second stream, x0.out. The caller chooses its
// type, length and host, so the frames stay playable while the other stream carries the mismatch.
probe::MemoryRecording framesAndOther(const std::string& otherType, std::size_t otherLength,
                                      const std::string& otherHost) {
    probe::MemoryRecording r;
    r.streams = {{"kelda0.frame", "TimedDoubleSeq", 12, "corbaloc::127.0.0.1:1"},
                 {"x0.out", otherType, otherLength, otherHost}};
    const std::vector<double> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1, 100, 0, 500};
    const std::int64_t t0 = RTC::toNanoseconds(RTC::wallClock().now());
    // Pairs are 10 ms apart, so one pass spans 40 ms. The extra nanosecond puts each x0.out sample
    // just behind its frame.
    for (std::int64_t i = 0; i < 5; ++i) {
        r.samples.push_back(
            {0, std::uint64_t(i + 1), t0 + i * 10000000, t0 + i * 10000000, identity});
        r.samples.push_back({1, std::uint64_t(i + 1), t0 + i * 10000000, t0 + i * 10000000 + 1,
                             std::vector<double>(otherLength, 1.0)});
    }
    return r;
}

// In each case kelda0.frame could be played and something else is wrong. A play that began with
// the good stream before noticing the bad one would show up in the traffic count.
TEST(Play, RefusesAMismatchBeforeWritingAnything) {
    Host fresh("briskoComp", {"--activate"});
    const OwnedOrb orb;
    Session session(orb.get(), 1000);
    const std::string at = fresh.address();
    const Address curFrm = port(at, "brisko0", "cur_frm");
    const Address refFrm = port(at, "brisko0", "ref_frm");
    const std::string nobody = "corbaloc::127.0.0.1:1";
    const struct {
        const char* what;
        probe::MemoryRecording recording;
        std::vector<std::string> only;
        std::vector<std::pair<std::string, Address>> map;
        std::string refusal;
    } cases[] = {
        {"type",
         framesAndOther("TimedLong", 1, nobody),
         {},
         {{"kelda0.frame", curFrm}, {"x0.out", refFrm}},
         "takes TimedDoubleSeq"},
        {"length",
         framesAndOther("TimedDoubleSeq", 7, nobody),
         {},
         {{"kelda0.frame", curFrm}, {"x0.out", refFrm}},
         "takes frames of 12"},
        {"no such in-port",
         framesAndOther("TimedDoubleSeq", 12, nobody),
         {},
         {{"kelda0.frame", curFrm}, {"x0.out", port(at, "brisko0", "nope")}},
         "brisko0.nope"},
        {"no such stream",
         framesAndOther("TimedDoubleSeq", 12, nobody),
         {"kelda0.frame", "y0.z"},
         {{"kelda0.frame", curFrm}},
         "holds no stream y0.z"},
        {"target unknown",
         framesAndOther("TimedDoubleSeq", 12, nobody),
         {},
         {{"kelda0.frame", curFrm}},
         "say it with --map"},
        {"unsupported type",
         framesAndOther("TimedString", 1, nobody),
         {},
         {{"kelda0.frame", curFrm}, {"x0.out", refFrm}},
         "cannot write"},
    };
    for (const auto& c : cases) {
        PlaySettings settings;
        settings.only = c.only;
        settings.map = c.map;
        const SourceOpener open = [&] {
            return std::make_unique<probe::MemorySource>(c.recording);
        };
        try {
            planPlay(session, open, settings);
            ADD_FAILURE() << c.what << ": not refused";
        } catch (const Failure& f) {
            EXPECT_NE(std::string(f.what()).find(c.refusal), std::string::npos)
                << c.what << ": " << f.what();
        }
    }
    PlaySettings settings;
    // An opener may throw any std::exception text of its own; here a runtime_error has to come out
    // of planPlay as a Failure with the wording unchanged.
    const SourceOpener broken = []() -> std::unique_ptr<recording::Source> {
        throw std::runtime_error("kept.mcap is not an MCAP file");
    };
    try {
        planPlay(session, broken, settings);
        ADD_FAILURE() << "a recording that does not open: not refused";
    } catch (const Failure& f) {
        EXPECT_STREQ(f.what(), "kept.mcap is not an MCAP file");
    }
    // Covers all the refusals above at once, since the same host served every case.
    EXPECT_EQ(inPortTraffic(session, at, "brisko0"), 0u);

    // The same frames, asked for alone, are played: the count above can move.
    settings.only = {"kelda0.frame"};
    settings.map = {{"kelda0.frame", curFrm}};
    // The same recording as in the "type" case. It is accepted now because `only` leaves out the
    // stream that does not fit.
    const probe::MemoryRecording good = framesAndOther("TimedLong", 1, nobody);
    const SourceOpener open = [&] { return std::make_unique<probe::MemorySource>(good); };
    PlayPlan plan = planPlay(session, open, settings);
    std::ostringstream progressText;
    ProgressLine progress(progressText, false);
    EXPECT_EQ(playRecording(session, plan, open, settings, std::atomic<bool>{false}, progress).puts,
              5u);
    EXPECT_EQ(inPortTraffic(session, at, "brisko0"), 5u);
}

// Every pass of a loop comes after the previous one in stamps, so what the
// frame control publishes keeps increasing too.
TEST(Play, ALoopShiftsEachPassPastThePreviousOne) {
    Host fresh("briskoComp", {"--activate"});
    const OwnedOrb orb;
    Session session(orb.get(), 1000);
    RecordSettings vel;
    vel.ports = {port(fresh.address(), "brisko0", "vel")};
    Recorder recorder(session, vel);
    awaitSubscribed(session, vel.ports[0]);
    PlaySettings settings;
    settings.loop = true;
    settings.only = {"kelda0.frame"};
    settings.map = {{"kelda0.frame", port(fresh.address(), "brisko0", "cur_frm")}};
    const probe::MemoryRecording frames = framesAndOther("TimedLong", 1, "");
    const SourceOpener open = [&] { return std::make_unique<probe::MemorySource>(frames); };
    PlayPlan plan = planPlay(session, open, settings);
    std::atomic<bool> stop{false};
    // Ends the endless play once 16 velocities are in, or after 10 s at the latest, so a play that
    // produces nothing fails the test and does not hang it.
    std::thread stopper([&] {
        probe::eventually(
            [&] { return probe::samplesOf(recorder.now(), "brisko0.vel").size() >= 16; }, 10.0,
            std::chrono::milliseconds(5));
        stop = true;
    });
    std::ostringstream progressText;
    ProgressLine progress(progressText, false);
    const PlayTotals totals = playRecording(session, plan, open, settings, stop, progress);
    // The stopper polls the recorder and writes `stop`, so it is joined before the recorder is
    // stopped and the locals go away.
    stopper.join();
    recorder.stop();
    // A pass has five frames, so 16 velocities mean that three passes (15) are complete and a
    // fourth has begun.
    EXPECT_GE(totals.passes, 3u);
    const auto velocities = probe::samplesOf(recorder.now(), "brisko0.vel");
    ASSERT_GE(velocities.size(), 16u);
    // Strictly greater: a pass that began on the last stamp of the one before would fail too.
    for (std::size_t i = 1; i < velocities.size(); ++i)
        EXPECT_GT(velocities[i].stampNs, velocities[i - 1].stampNs) << "sample " << i;
}

}  // namespace
}  // namespace compctl
