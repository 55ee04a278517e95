// In-ports offered to other processes and connections to them: what a remote
// writer gets, what a connection refuses, delivery in order, and what happens
// when the peer dies, hangs or comes back. Peers run in host processes of
// their own (comphost with the sinkprobe test module) on fixed ports outside
// the ephemeral range, so that one can be restarted where it was.
#include <gtest/gtest.h>

#include <Remote.hh>
#include <chrono>
#include <sink.hh>
#include <thread>

#include "../common/eventually.h"
#include "../common/host.h"
#include "../common/orb_environment.h"
#include "../common/proc_state.h"
#include "holding_proxy.h"
#include "setup.h"

// Checks in-ports over the ORB, partly with a sinkprobe in this process reached by its own
// endpoint URL, partly with sinkprobes in child hosts on ports 2901 to 2908. The usual path is:
// connectRemote() ties `sender->out` to a URL, samples are published, then both ends are compared,
// the sender's counters through infoOf() and the receiver's through SinkStats. Asynchronous sends
// finish after publish() has returned, so those tests poll before they compare. Failures are made
// with signals to the child process or with a proxy that holds traffic back.
ARMCTL_ORB_ENVIRONMENT("remote_test", "--module-dir", ARMCTL_TEST_MODULE_DIR)

namespace {

RTC::Manager& manager() { return *RTC::Manager::instance(); }

// A sinkprobe component in this process (the module is loaded once).
RTC::RTObject_impl* localSink() {
    // The static keeps the result of the first load, so later tests reuse the module and a failed
    // load is reported again in each test that calls this. Every call creates a further component,
    // which the calling test deletes by its instance name.
    static const bool loaded = manager().load("sinkprobe", nullptr);
    EXPECT_TRUE(loaded);
    return manager().createComponent("sinkprobe");
}

// Fields not set here keep their defaults, which is where "keep newest" in the expected policy
// texts comes from. Ranges are not checked, so that the refusal cases can build policies such as
// queue length 0 or 1025.
RTC::ConnectionPolicy policy(CORBA::ULong queue, CORBA::ULong timeoutMs,
                             RTC::SendMode mode = RTC::SEND_ASYNC) {
    RTC::ConnectionPolicy p = RTC::defaultConnectionPolicy();
    p.queue_length = queue;
    p.timeout_ms = timeoutMs;
    p.mode = mode;
    return p;
}

// The peer is matched by exact string, so pass the same URL that was given to connectRemote(). The
// result is a snapshot: call again to see counters move. Without a match the test is marked as
// failed but goes on with a default ConnectionInfo.
RTC::ConnectionInfo infoOf(const RTC::OutPortBase& port, const std::string& peer) {
    for (const RTC::ConnectionInfo& info : port.connections())
        if (info.peer == peer) return info;
    ADD_FAILURE() << "no connection to " << peer;
    return {};
}

// A URL carries no interface type, so _narrow() may have to ask the object itself, which needs a
// peer that answers. It gives nil if the object is of another interface. The returned _var owns
// the reference and releases it.
template <class Ref>
typename Ref::_var_type narrowUrl(const std::string& url) {
    CORBA::Object_var object = probe::orb()->string_to_object(url.c_str());
    return Ref::_narrow(object);
}

// Stops `pid` with SIGSTOP and returns once the kernel reports it stopped
// (state T in /proc/PID/stat): kill() only queues the signal, so a call made
// right after it could still be answered.
bool hang(pid_t pid) {
    kill(pid, SIGSTOP);
    // False means that the process was not seen stopped within 5 s. Resuming it with SIGCONT is
    // left to the caller.
    return probe::eventually([&] { return probe::processState(pid) == 'T'; }, 5.0,
                             std::chrono::milliseconds(1));
}

// A sinkprobe in a comphost of its own on 127.0.0.1:port.
class SinkHost {
  public:
    // Building a second SinkHost on the same port gives the same URLs, which the restart test
    // relies on. The constructor calls into the new process for its stats object, so a peer can be
    // hung only after this has returned. EXPECT is used because gtest's fatal assertions cannot be
    // used in a constructor.
    explicit SinkHost(int port)
        : m_host(ARMCTL_BIN_DIR "/comphost",
                 {"--endpoint", "127.0.0.1:" + std::to_string(port), "--module-dir",
                  ARMCTL_TEST_MODULE_DIR, "--load", "sinkprobe", "--create", "sinkprobe"}) {
        EXPECT_FALSE(m_host.url().empty()) << m_host.output();
        m_stats = narrowUrl<SinkStats>(m_host.url() + "/sinkprobe0.stats");
    }
    std::string inUrl() const { return m_host.url() + "/sinkprobe0.in"; }
    // The pointer is borrowed from m_stats: do not release it or keep it beyond this SinkHost.
    // Calls made on it are round trips to the peer process and need it running.
    SinkStats_ptr stats() { return m_stats.in(); }
    probe::ChildHost& host() { return m_host; }

  private:
    probe::ChildHost m_host;
    SinkStats_var m_stats;
};

// Publishes increasing values on `sender` until `done` holds (or 10 s have
// passed); each write must return OK.
bool publishUntil(probe::Probe& sender, double& value, const std::function<bool()>& done) {
    // `done` is tested before each write, so nothing more is published once it holds. `value`
    // belongs to the caller and keeps rising over several calls, so the peer's in_order() check
    // stays meaningful across the phases of a test.
    return probe::eventually(
        [&] {
            if (done()) return true;
            EXPECT_EQ(sender.publish(++value), RTC::WriteStatus::OK);
            return false;
        },
        10.0, std::chrono::milliseconds(1));
}

TEST(RemoteInPort, IsOfferedAtItsKeyAndRefusesBadSamplesWithTheirMinorCode) {
    RTC::RTObject_impl* sink = localSink();
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(sink->activate(), RTC::RTC_OK);  // a tool writes into an active component
    const std::string base = manager().endpointUrl() + "/" + sink->instanceName();
    RTC::DataInPort_var in = narrowUrl<RTC::DataInPort>(base + ".in");
    RTC::DataInPort_var count = narrowUrl<RTC::DataInPort>(base + ".count");
    ASSERT_FALSE(CORBA::is_nil(in));
    EXPECT_STREQ(CORBA::String_var(in->interface_id()).in(), RTC::DataInPort::_PD_repoId);
    EXPECT_STREQ(CORBA::String_var(in->data_type()).in(), "IDL:RTC/TimedDoubleSeq:1.0");
    EXPECT_STREQ(CORBA::String_var(count->data_type()).in(), "IDL:RTC/TimedLong:1.0");
    RTC::InPortBase& port = *sink->findInPort("in");
    in->put_doubles(probe::sample({1, 2, 3}), 0, 0);
    // Sets the baseline: one sample taken. The refused samples below must leave this count at 1
    // and that of "count" at 0.
    ASSERT_EQ(port.accepted(), 1u);

    const double nan = std::nan("");
    RTC::TimedLong aLong{};
    struct Case {
        const char* what;
        std::function<void()> put;
        CORBA::ULong minor;
    } cases[] = {
        {"too short",
         [&] {
             // Two values, where the sample of three above was taken.
             in->put_doubles(probe::sample({1, 2}), 0, 0);
         },
         RTC::MINOR_SAMPLE_TOO_SHORT},
        {"non-finite",
         [&] {
             in->put_doubles(probe::sample({1, nan, 3}), 5, 1);
         },
         RTC::MINOR_NON_FINITE},
        {"a long into doubles", [&] { in->put_long(aLong, 0, 0); }, RTC::MINOR_WRONG_TYPE},
        {"doubles into a long",
         [&] {
             count->put_doubles(probe::sample({1, 2, 3}), 0, 0);
         },
         RTC::MINOR_WRONG_TYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // A put that returns normally reaches ADD_FAILURE. An exception other than BAD_PARAM
            // is not caught here and fails the test through gtest.
            c.put();
            ADD_FAILURE() << "taken";
        } catch (const CORBA::BAD_PARAM& e) {
            EXPECT_EQ(e.minor(), c.minor);
        }
        EXPECT_EQ(port.accepted(), 1u);
        EXPECT_EQ(sink->findInPort("count")->accepted(), 0u);
    }
    SinkStats_var stats = narrowUrl<SinkStats>(base + ".stats");
    // The component behind the port agrees with the port's counter: it saw the one good sample,
    // {1, 2, 3}, and reports its first value, 1.0.
    EXPECT_EQ(stats->received(), 1u);
    EXPECT_EQ(stats->last(), 1.0);

    // Withdrawn with its component.
    ASSERT_TRUE(manager().deleteComponent(sink->instanceName()));
    EXPECT_THROW(in->put_doubles(probe::sample({1, 2, 3}), 0, 0), CORBA::OBJECT_NOT_EXIST);
}

// An in-port object of a later, incompatible version of the interface.
class FutureInPort : public POA_RTC::DataInPort, public PortableServer::RefCountServantBase {
  public:
    // The ORB frees the returned string, hence string_dup. The data type below is the one the
    // sender has, so that the version alone gives a reason to refuse.
    char* interface_id() override { return CORBA::string_dup("IDL:armctl/RTC/DataInPort:2.0"); }
    char* data_type() override { return CORBA::string_dup("IDL:RTC/TimedDoubleSeq:1.0"); }
    void put_doubles(const RTC::TimedDoubleSeq&, CORBA::ULongLong, CORBA::ULongLong) override {}
    void put_long(const RTC::TimedLong&, CORBA::ULongLong, CORBA::ULongLong) override {}
    void deliver_doubles(const RTC::TimedDoubleSeq&, const RTC::SendInfo&) override {}
    void deliver_long(const RTC::TimedLong&, const RTC::SendInfo&) override {}
};

TEST(RemoteConnect, RefusesWithAReasonAndLeavesNoConnection) {
    RTC::RTObject_impl* sink = localSink();
    ASSERT_NE(sink, nullptr);
    const std::string base = manager().endpointUrl() + "/" + sink->instanceName();
    // In omniORB's INS POA the object id is the plain key of a corbaloc URL, so the id "future.in"
    // can be reached at the endpoint URL plus "/future.in".
    CORBA::Object_var poaObject = probe::orb()->resolve_initial_references("omniINSPOA");
    PortableServer::POA_var poa = PortableServer::POA::_narrow(poaObject);
    FutureInPort future;
    PortableServer::ObjectId_var futureId = PortableServer::string_to_ObjectId("future.in");
    poa->activate_object_with_id(futureId, &future);

    auto sender = setup::active();
    const RTC::ConnectionPolicy good = RTC::defaultConnectionPolicy();
    struct Case {
        std::string url;
        RTC::ConnectionPolicy policy;
        std::vector<std::string> says;
    } cases[] = {
        {base + ".in", policy(0, 500), {"queue length 0 is out of range (1 to 1024)"}},
        {base + ".in", policy(1025, 500), {"queue length 1025"}},
        {base + ".in", policy(8, 0), {"time-out 0 ms is out of range (1 to 60000 ms)"}},
        {base + ".in", policy(8, 60001), {"time-out 60001 ms"}},
        {"not a url", good, {"not an in-port URL"}},
        {base + ".count",
         good,
         {"the sample types differ", "IDL:RTC/TimedDoubleSeq:1.0", "IDL:RTC/TimedLong:1.0"}},
        {manager().endpointUrl() + "/future.in",
         good,
         {"interface version mismatch", "IDL:armctl/RTC/DataInPort:2.0",
          RTC::DataInPort::_PD_repoId}},
        {manager().endpointUrl() + "/nosuch0.in", good, {"no such port"}},
        {base + ".stats", good, {"not a data in-port"}},
        {"corbaloc::127.0.0.1:2999/sinkprobe0.in", good, {"unreachable"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::string error;
        EXPECT_FALSE(manager().connectRemote(sender->out, c.url, c.policy, &error));
        // rfind() from position 0 can match only at the start, so this checks that the message
        // begins with the port and the URL.
        EXPECT_EQ(error.rfind("cannot connect out to " + c.url + ": ", 0), 0u) << error;
        for (const std::string& words : c.says)
            EXPECT_NE(error.find(words), std::string::npos) << error;
        EXPECT_EQ(sender->out.connectionCount(), 0);
    }

    std::string error;
    ASSERT_TRUE(manager().connectRemote(sender->out, base + ".in", good, &error)) << error;
    // The same port and URL a second time: the attempt is refused and the first connection stays,
    // as the lookup and the first disconnect() below show.
    EXPECT_FALSE(manager().connectRemote(sender->out, base + ".in", good, &error));
    EXPECT_NE(error.find("already connected"), std::string::npos) << error;
    const RTC::ConnectionInfo info = infoOf(sender->out, base + ".in");
    EXPECT_TRUE(info.remote);
    EXPECT_EQ(info.policy, "async, queue 8, keep newest, 500 ms");
    EXPECT_TRUE(sender->out.disconnect(base + ".in"));
    EXPECT_FALSE(sender->out.disconnect(base + ".in"));
    EXPECT_EQ(sender->out.connectionCount(), 0);

    // `future` is a local object, so the POA has to let go of it before the test returns.
    poa->deactivate_object(futureId);
    EXPECT_TRUE(manager().deleteComponent(sink->instanceName()));
}

TEST(RemoteDelivery, AsyncSamplesArriveInOrderAndNoneIsLostWhileThePeerKeepsUp) {
    SinkHost peer(2901);
    auto sender = setup::active();
    std::string error;
    ASSERT_TRUE(manager().connectRemote(sender->out, peer.inUrl(), policy(64, 2000), &error))
        << error;
    // 3000 samples make 60 bursts. Even if none of a burst had left yet, its 50 samples fit the
    // queue of 64, which is why the test can demand that nothing was dropped.
    constexpr int TOTAL = 3000, BURST = 50;
    for (int v = 1; v <= TOTAL; ++v) {
        ASSERT_EQ(sender->publish(v), RTC::WriteStatus::OK);
        // Bursts shorter than the queue, each sent before the next: the peer keeps up.
        if (v % BURST != 0) continue;
        ASSERT_TRUE(probe::eventually([&] {
            return infoOf(sender->out, peer.inUrl()).delivered == std::uint64_t(v);
        })) << v;
    }
    EXPECT_EQ(peer.stats()->received(), std::uint64_t(TOTAL));
    EXPECT_TRUE(peer.stats()->in_order());
    EXPECT_EQ(peer.stats()->last(), double(TOTAL));
    EXPECT_EQ(peer.stats()->stale(), 0u);
    const RTC::ConnectionInfo info = infoOf(sender->out, peer.inUrl());
    EXPECT_EQ(info.failed, 0u);
    EXPECT_EQ(info.dropped, 0u);
    EXPECT_EQ(info.lastError, "");
    EXPECT_GT(info.rateHz, 0.0);
    EXPECT_GE(info.lastAgeS, 0.0);
    EXPECT_EQ(info.policy, "async, queue 64, keep newest, 2000 ms");
}

TEST(RemoteDelivery, SyncWritesReachThePeerBeforeReturningAndReportItsRefusals) {
    SinkHost peer(2906);
    auto sender = setup::active();
    std::string error;
    ASSERT_TRUE(
        manager().connectRemote(sender->out, peer.inUrl(), policy(1, 2000, RTC::SEND_SYNC), &error))
        << error;
    for (int v = 1; v <= 20; ++v) {
        ASSERT_EQ(sender->publish(v), RTC::WriteStatus::OK);
        // Read without polling: a synchronous write has to have reached the peer by the time
        // publish() returns.
        ASSERT_EQ(peer.stats()->last(), double(v));
    }
    // A sample the writer may send but the peer's in-port refuses: too short
    // for it. (A non-finite one never leaves the writer.)
    {
        // outData is shared with the component's own thread of control, so its length is changed
        // under the component's lock. The lock is released before publish(), and the length is put
        // back to 3 afterwards.
        RTC::ComponentLock lock(sender->mutex());
        sender->outData.data.length(2);
    }
    ASSERT_EQ(sender->publish(0.5), RTC::WriteStatus::CONNECTION_FAILED);
    {
        RTC::ComponentLock lock(sender->mutex());
        sender->outData.data.length(3);
    }
    RTC::ConnectionInfo info = infoOf(sender->out, peer.inUrl());
    EXPECT_EQ(info.failed, 1u);
    EXPECT_EQ(info.lastError, "BAD_PARAM minor 0x52544301 (sample too short)");
    EXPECT_EQ(info.policy, "sync, 2000 ms");
    // A refusal is the sample's fault, not the peer's: no back-off.
    ASSERT_EQ(sender->publish(21), RTC::WriteStatus::OK);
    info = infoOf(sender->out, peer.inUrl());
    // 20 samples from the loop plus the value 21. The refused one counts under `failed` and is in
    // neither `delivered` nor the peer's `received`.
    EXPECT_EQ(info.delivered, 21u);
    EXPECT_EQ(info.lastError, "");
    EXPECT_EQ(peer.stats()->received(), 21u);
}

TEST(RemoteFailure, AKilledPeerIsCountedAndDeliveryResumesWhenItIsBackOnItsPort) {
    auto peer = std::make_unique<SinkHost>(2902);
    const std::string url = peer->inUrl();
    auto sender = setup::active();
    std::string error;
    ASSERT_TRUE(manager().connectRemote(sender->out, url, policy(8, 500), &error)) << error;
    double value = 0;
    ASSERT_TRUE(
        publishUntil(*sender, value, [&] { return infoOf(sender->out, url).delivered > 0; }));

    // The loss shows up only when something is sent, so publishing goes on. The writes must still
    // return OK, since an asynchronous failure appears in the connection's counters and not in the
    // write's result.
    peer->host().stop(SIGKILL);
    ASSERT_TRUE(publishUntil(*sender, value, [&] { return infoOf(sender->out, url).failed > 0; }));
    const std::string lost = infoOf(sender->out, url).lastError;
    // Which of the two appears depends on the moment: COMM_FAILURE if the connection broke under a
    // call, TRANSIENT if the peer could not be reached.
    EXPECT_TRUE(lost.find("TRANSIENT") == 0 || lost.find("COMM_FAILURE") == 0) << lost;

    // The new host starts before the assignment destroys the old SinkHost, so the port is free
    // only because the old process was stopped above. connectRemote() is not called again: the
    // existing connection must recover by itself.
    peer = std::make_unique<SinkHost>(2902);
    ASSERT_EQ(peer->inUrl(), url);
    // The restarted process counts from zero, so these 10 samples all arrived after the restart.
    ASSERT_TRUE(publishUntil(*sender, value, [&] { return peer->stats()->received() >= 10; }));
    EXPECT_TRUE(peer->stats()->in_order());
    EXPECT_EQ(infoOf(sender->out, url).lastError, "");
}

TEST(RemoteFailure, AHungPeerTimesOutWhileAnotherPeerOfThePortIsServed) {
    SinkHost hung(2903), alive(2904);
    auto sender = setup::active();
    std::string error;
    ASSERT_TRUE(manager().connectRemote(sender->out, hung.inUrl(), policy(8, 200), &error))
        << error;
    ASSERT_TRUE(manager().connectRemote(sender->out, alive.inUrl(), policy(8, 200), &error))
        << error;
    double value = 0;
    ASSERT_TRUE(publishUntil(*sender, value,
                             [&] { return infoOf(sender->out, hung.inUrl()).delivered > 0; }));

    ASSERT_TRUE(hang(hung.host().pid()));
    ASSERT_TRUE(publishUntil(*sender, value, [&] {
        return infoOf(sender->out, hung.inUrl()).lastError.find("TIMEOUT") == 0;
    }));
    EXPECT_EQ(infoOf(sender->out, hung.inUrl()).lastError, "TIMEOUT (no answer within 200 ms)");
    const std::uint64_t before = alive.stats()->received();
    // Tells independent delivery from shared waiting: if each sample had to sit out the hung
    // peer's 200 ms first, the 101 samples needed would take about 20 s, beyond publishUntil()'s
    // 10 s.
    ASSERT_TRUE(
        publishUntil(*sender, value, [&] { return alive.stats()->received() > before + 100; }));
    EXPECT_TRUE(alive.stats()->in_order());
    // A stopped process does not act on a signal such as SIGTERM until it is continued, so it is
    // resumed before its SinkHost is destroyed.
    kill(hung.host().pid(), SIGCONT);
}

TEST(RemoteFailure, DeletingAComponentConnectedToAHungPeerReturnsWithinAboutTheTimeOut) {
    const char* spec[] = {"implementation_id", "remote_sender", "type_name", "remote_sender", ""};
    // What is timed is deleteComponent(), so the sender is created by the manager from a factory
    // registered here, not by setup::active(). The factory makes a probe::Probe, which is what
    // allows the static_cast below.
    ASSERT_TRUE(manager().registerFactory(RTC::Properties(spec, 2147483647),
                                          RTC::Create<probe::Probe>, RTC::Delete<probe::Probe>));
    SinkHost hung(2905);
    auto* sender = static_cast<probe::Probe*>(manager().createComponent("remote_sender"));
    ASSERT_NE(sender, nullptr);
    ASSERT_EQ(sender->activate(), RTC::RTC_OK);
    std::string error;
    ASSERT_TRUE(manager().connectRemote(sender->out, hung.inUrl(), policy(8, 1000), &error))
        << error;
    double value = 0;
    ASSERT_TRUE(publishUntil(*sender, value,
                             [&] { return infoOf(sender->out, hung.inUrl()).delivered > 0; }));
    ASSERT_TRUE(hang(hung.host().pid()));
    // Leaves a sample for a peer that cannot answer, so deletion meets a connection with work
    // outstanding. The write itself returns OK because the mode is asynchronous.
    ASSERT_EQ(sender->publish(++value), RTC::WriteStatus::OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(manager().deleteComponent(sender->instanceName()));
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Bounded by the call's time-out (1 s), not by the peer (hung for good).
    EXPECT_LT(took, 4.0);
    kill(hung.host().pid(), SIGCONT);
}

TEST(RemoteFailure, ConnectingToAHungPeerIsRefusedAfterTheTimeOut) {
    SinkHost hung(2907);
    // Stopped before connecting, so it is the exchange inside connectRemote() that must give up,
    // after the 200 ms of the policy passed to it.
    ASSERT_TRUE(hang(hung.host().pid()));
    auto sender = setup::active();
    std::string error;
    EXPECT_FALSE(manager().connectRemote(sender->out, hung.inUrl(), policy(8, 200), &error));
    EXPECT_NE(error.find("the peer did not answer within 200 ms"), std::string::npos) << error;
    EXPECT_EQ(sender->out.connectionCount(), 0);
    kill(hung.host().pid(), SIGCONT);
}

// A link cut while a call is in flight: the call times out and the sender
// counts the sample as lost; when the link comes back, the request reaches
// the peer seconds late, before anything newer of its connection. The peer
// drops it (late) instead of acting on a sample its sender reported lost,
// and takes what is sent after.
TEST(RemoteFailure, ASampleCutOffWithItsLinkIsNotTakenWhenTheLinkComesBack) {
    SinkHost peer(2908);
    // The sender's URL names the proxy's port, while peer.stats() goes straight to 2908. The peer
    // can therefore still be questioned while the sender's link is held.
    probe::HoldingProxy proxy(2908);
    const std::string url =
        "corbaloc::127.0.0.1:" + std::to_string(proxy.port()) + "/sinkprobe0.in";
    auto sender = setup::active();
    std::string error;
    ASSERT_TRUE(manager().connectRemote(sender->out, url, policy(8, 200), &error)) << error;
    ASSERT_EQ(sender->publish(1), RTC::WriteStatus::OK);
    // Its call has returned (the reply is through the proxy) before the cut.
    ASSERT_TRUE(probe::eventually([&] { return infoOf(sender->out, url).delivered == 1; }, 5.0));
    ASSERT_EQ(peer.stats()->received(), 1u);

    proxy.hold();
    ASSERT_EQ(sender->publish(2), RTC::WriteStatus::OK);  // its call times out
    ASSERT_TRUE(probe::eventually([&] { return infoOf(sender->out, url).failed == 1; }, 5.0));
    EXPECT_EQ(infoOf(sender->out, url).lastError.rfind("TIMEOUT", 0), 0u);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    proxy.release();  // sample 2's request reaches the peer about 1.2 s late
    // The sum passes 1 whether sample 2 is dropped as late or wrongly taken. Either way the wait
    // ends, and the two checks below tell which it was.
    ASSERT_TRUE(probe::eventually(
        [&] { return peer.stats()->late() + peer.stats()->received() > 1; }, 5.0));
    EXPECT_EQ(peer.stats()->received(), 1u) << "the cut-off sample was taken";
    EXPECT_EQ(peer.stats()->late(), 1u);

    ASSERT_EQ(sender->publish(3), RTC::WriteStatus::OK);
    // Samples 1 and 3 make two received, so the late drop did not stop the connection from
    // delivering.
    ASSERT_TRUE(probe::eventually([&] { return peer.stats()->received() == 2; }, 5.0));
    EXPECT_EQ(peer.stats()->last(), 3.0);
}

}  // namespace
