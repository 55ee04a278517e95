#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "../common/probe.h"
#include "setup.h"

namespace {

using probe::filled;
using probe::Owned;
using probe::Probe;
using probe::Recorder;
using probe::sample;

TEST(InPort, CallbackRunsForEverySampleBeforeItIsBuffered) {
    RTC::TimedDoubleSeq var;
    RTC::InPort<RTC::TimedDoubleSeq> port("in", var, 64, false, false, 0, 0);
    Recorder cb;
    cb.port = &port;
    port.setOnWrite(&cb);
    for (int i = 0; i < 100; ++i) port.put(sample({double(i)}));
    EXPECT_EQ(cb.calls, 100);
    ASSERT_EQ(cb.bufferedBefore.size(), 100u);
    for (std::uint64_t i = 0; i < 100; ++i) EXPECT_EQ(cb.bufferedBefore[i], i);  // not yet stored
    // The buffer kept the newest 64; read() hands them out oldest first.
    ASSERT_TRUE(port.read());
    EXPECT_EQ(var.data[0], 36.0);
}

TEST(InPort, RefusesBadSamplesWithTheirMinorCodeAndChangesNothing) {
    RTC::TimedDoubleSeq var;
    RTC::InPort<RTC::TimedDoubleSeq> port("in", var);
    Recorder cb;
    port.setOnWrite(&cb);
    port.expectValues(3);
    struct Case {
        RTC::TimedDoubleSeq s;
        CORBA::ULong minor;
    } cases[] = {
        {sample({1, 2}), RTC::MINOR_SAMPLE_TOO_SHORT},
        {sample({}), RTC::MINOR_SAMPLE_TOO_SHORT},
        {sample({1, NAN, 3}), RTC::MINOR_NON_FINITE},
        {sample({1, 2, INFINITY}), RTC::MINOR_NON_FINITE},
        {sample({1, 2, 3, 4}), RTC::MINOR_SAMPLE_TOO_LONG},
    };
    for (const auto& c : cases) {
        try {
            port.put(c.s);
            ADD_FAILURE() << "accepted a bad sample";
        } catch (const CORBA::BAD_PARAM& e) {
            EXPECT_EQ(e.minor(), c.minor);
            EXPECT_STREQ(RTC::describeMinor(e.minor()),
                         c.minor == RTC::MINOR_NON_FINITE        ? "non-finite value"
                         : c.minor == RTC::MINOR_SAMPLE_TOO_LONG ? "sample too long"
                                                                 : "sample too short");
        }
    }
    EXPECT_EQ(cb.calls, 0);
    EXPECT_FALSE(port.isNew());
    EXPECT_EQ(port.refused(), 5u);
    // A port that takes 3 to 4 values does not check the fourth.
    port.expectValues(3, 4);
    port.put(sample({1, 2, 3, NAN}));
    EXPECT_EQ(cb.calls, 1);
}

TEST(InPort, ShortSampleReadThroughIndexingRaisesBadParam) {
    const RTC::TimedDoubleSeq s = sample({1, 2});
    EXPECT_THROW((void)s.data[2], CORBA::BAD_PARAM);
}

TEST(OutPort, DeliversToEveryConnectionAndReportsStatus) {
    auto a = setup::active();
    auto b = setup::active();
    auto c = setup::active();
    Recorder rb, rc;
    b->in.setOnWrite(&rb);
    c->in.setOnWrite(&rc);
    EXPECT_EQ(a->publish(1.0), RTC::WriteStatus::NO_CONNECTION);
    ASSERT_TRUE(a->out.connect(b->in));
    ASSERT_TRUE(a->out.connect(c->in));
    EXPECT_EQ(a->publish(2.0), RTC::WriteStatus::OK);
    EXPECT_EQ(rb.last, (std::vector<double>{2, 2, 2}));
    EXPECT_EQ(rc.last, (std::vector<double>{2, 2, 2}));

    std::string error;
    EXPECT_FALSE(a->out.connect(b->in, &error));
    EXPECT_NE(error.find("already connected"), std::string::npos);
}

TEST(OutPort, AFailingReceiverIsRecordedAndTheOthersAreStillServed) {
    auto a = setup::active();
    auto b = setup::active();
    auto c = setup::active();
    Recorder rb, rc;
    rb.fail = true;
    b->in.setOnWrite(&rb);
    c->in.setOnWrite(&rc);
    ASSERT_TRUE(a->out.connect(b->in));
    ASSERT_TRUE(a->out.connect(c->in));
    EXPECT_EQ(a->publish(5.0), RTC::WriteStatus::CONNECTION_FAILED);
    EXPECT_EQ(rc.calls, 1);
    const auto info = a->out.connections();
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].failed, 1u);
    EXPECT_NE(info[0].lastError.find("BAD_PARAM"), std::string::npos);
    EXPECT_EQ(info[1].delivered, 1u);
    EXPECT_TRUE(info[1].lastError.empty());
    // Written straight into the port, the exception reaches the writer.
    EXPECT_THROW(b->in.put(sample({1, 2, 3})), CORBA::BAD_PARAM);
}

TEST(OutPort, RefusesAConnectionBetweenDifferentSampleTypes) {
    RTC::TimedLong longVar;
    RTC::InPort<RTC::TimedLong> longIn("state", longVar);
    auto a = setup::active();
    std::string error;
    EXPECT_FALSE(a->out.connect(longIn, &error));
    EXPECT_NE(error.find("sample types differ"), std::string::npos) << error;
    EXPECT_EQ(a->out.connectionCount(), 0);
}

TEST(OutPort, ConnectionDisappearsWithEitherPort) {
    auto a = setup::active();
    {
        auto b = setup::active();
        ASSERT_TRUE(a->out.connect(b->in));
        EXPECT_EQ(a->out.connectionCount(), 1);
    }
    EXPECT_EQ(a->out.connectionCount(), 0);
    EXPECT_EQ(a->publish(1.0), RTC::WriteStatus::NO_CONNECTION);

    // d feeds c and c feeds d; once d is gone, c keeps no trace of it.
    auto c = setup::active();
    Recorder rc;
    c->in.setOnWrite(&rc);
    {
        auto d = setup::active();
        ASSERT_TRUE(d->out.connect(c->in));
        ASSERT_TRUE(c->out.connect(d->in));
    }
    EXPECT_EQ(c->out.connectionCount(), 0);
    EXPECT_EQ(c->publish(2.0), RTC::WriteStatus::NO_CONNECTION);  // nothing goes to d
    c->in.put(sample({4, 5, 6}));
    EXPECT_EQ(c->in.accepted(), 1u);
    EXPECT_EQ(rc.last, (std::vector<double>{4, 5, 6}));
    ASSERT_TRUE(a->out.connect(c->in));
    EXPECT_EQ(a->publish(3.0), RTC::WriteStatus::OK);
    EXPECT_EQ(rc.calls, 2);
    EXPECT_EQ(rc.last, (std::vector<double>{3, 3, 3}));
    EXPECT_TRUE(a->out.disconnect(c->in));
    EXPECT_FALSE(a->out.disconnect(c->in));
    c.reset();  // its in-port forgets its sources: none of them may be d
}

TEST(OutPort, WriteUnderTheComponentLockIsRefused) {
    auto a = setup::active();
    auto b = setup::active();
    ASSERT_TRUE(a->out.connect(b->in));
    RTC::WriteStatus status;
    {
        RTC::ComponentLock lock(a->mutex());
        status = a->out.write();
    }
    EXPECT_EQ(status, RTC::WriteStatus::LOCK_HELD);
    EXPECT_EQ(b->in.accepted(), 0u);
    EXPECT_EQ(a->out.refusedWrites(), 1u);
}

// A component whose in-port callback republishes what it receives: wired
// into a cycle, samples would go round for ever.
class Echo : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    explicit Echo(Probe& p) : p(p) {}
    void operator()(const RTC::TimedDoubleSeq& v) override {
        ++calls;
        last = p.publish(v.data[0] + 1);
    }
    Probe& p;
    int calls = 0;
    RTC::WriteStatus last = RTC::WriteStatus::OK;
};

// A sample republished into a port that is still delivering waits for that
// delivery to end, so a cycle runs as a loop, bounded by the work budget of
// the outermost write.
TEST(OutPort, ConnectionCycleIsBoundedNotFatal) {
    auto a = setup::active();
    auto b = setup::active();
    Echo ea(*a), eb(*b);
    a->in.setOnWrite(&ea);
    b->in.setOnWrite(&eb);
    ASSERT_TRUE(a->out.connect(b->in));
    ASSERT_TRUE(b->out.connect(a->in));
    EXPECT_EQ(a->publish(0.0), RTC::WriteStatus::RECURSION_LIMIT);
    EXPECT_EQ(ea.calls + eb.calls, RTC::detail::MAX_DELIVERIES_PER_WRITE);
    EXPECT_EQ(a->out.refusedWrites() + b->out.refusedWrites(), 1u);

    // A port wired straight back into its own component.
    auto c = setup::active();
    Echo ec(*c);
    c->in.setOnWrite(&ec);
    ASSERT_TRUE(c->out.connect(c->in));
    c->publish(0.0);
    EXPECT_EQ(ec.calls, RTC::detail::MAX_DELIVERIES_PER_WRITE);
}

TEST(OutPort, NothingIsPublishedUnlessActive) {
    Owned<Probe> a(new Probe());
    auto b = setup::active();
    ASSERT_TRUE(a->out.connect(b->in));
    EXPECT_EQ(a->publish(1.0), RTC::WriteStatus::INACTIVE);  // never initialised
    RTC::ExecutionOptions manual;
    manual.manual = true;
    a->initialize(manual);
    EXPECT_EQ(a->publish(1.0), RTC::WriteStatus::INACTIVE);
    a->activate();
    EXPECT_EQ(a->publish(1.0), RTC::WriteStatus::OK);
    a->deactivate();
    EXPECT_EQ(a->publish(1.0), RTC::WriteStatus::INACTIVE);
    EXPECT_EQ(b->in.accepted(), 1u);
}

// Two threads publish on one port while its data variable changes: every
// delivered sample is whole (all three values equal), and every sample is
// either delivered or dropped for a newer one.
TEST(OutPort, ConcurrentWritersDeliverWholeSamples) {
    auto a = setup::active();
    auto b = setup::active();
    class Check : public RTC::OnWrite<RTC::TimedDoubleSeq> {
      public:
        void operator()(const RTC::TimedDoubleSeq& v) override {
            if (v.data[0] != v.data[1] || v.data[1] != v.data[2]) torn.fetch_add(1);
            seen.fetch_add(1);
        }
        std::atomic<int> torn{0}, seen{0};
    } check;
    b->in.setOnWrite(&check);
    ASSERT_TRUE(a->out.connect(b->in));
    auto writer = [&](double base) {
        for (int i = 0; i < 20000; ++i) a->publish(base + i);
    };
    std::thread t1(writer, 0.0), t2(writer, 1e6);
    t1.join();
    t2.join();
    EXPECT_EQ(check.seen.load() + a->out.droppedSamples(), 40000u);
    EXPECT_EQ(check.torn.load(), 0);
}

// Components that publish to each other from two threads at once must not
// deadlock: each holds only its own lock, and never while publishing.
TEST(OutPort, CrossPublishingFromTwoThreadsDoesNotDeadlock) {
    auto a = setup::active();
    auto b = setup::active();
    // Each callback takes its component's lock, as components do.
    class Locking : public RTC::OnWrite<RTC::TimedDoubleSeq> {
      public:
        explicit Locking(Probe& p) : p(p) {}
        void operator()(const RTC::TimedDoubleSeq& v) override {
            RTC::ComponentLock lock(p.mutex());
            sum += v.data[0];
        }
        Probe& p;
        double sum = 0;
    } la(*a), lb(*b);
    a->in.setOnWrite(&la);
    b->in.setOnWrite(&lb);
    ASSERT_TRUE(a->out.connect(b->in));
    ASSERT_TRUE(b->out.connect(a->in));
    std::thread t1([&] {
        for (int i = 0; i < 20000; ++i) a->publish(1);
    });
    std::thread t2([&] {
        for (int i = 0; i < 20000; ++i) b->publish(1);
    });
    t1.join();
    t2.join();
    EXPECT_EQ(la.sum, 20000);
    EXPECT_EQ(lb.sum, 20000);
}

TEST(OutPort, ConnectAndDisconnectWhileSamplesFlow) {
    auto a = setup::active();
    auto b = setup::active();
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        while (!stop) a->publish(1.0);
    });
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(a->out.connect(b->in));
        ASSERT_TRUE(a->out.disconnect(b->in));
    }
    stop = true;
    publisher.join();
    EXPECT_EQ(a->out.connectionCount(), 0);
}

}  // namespace
