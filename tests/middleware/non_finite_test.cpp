// Out-ports publish only finite samples: a write or a staged sample holding
// NaN or an infinity is refused with NON_FINITE and counted, nothing of it is
// delivered, and the port's other samples go on as before.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "../common/probe.h"
#include "setup.h"

namespace {

// Counts what it receives and whether any of it was not finite.
class Sink : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    void operator()(const RTC::TimedDoubleSeq& v) override {
        for (CORBA::ULong i = 0; i < v.data.length(); ++i)
            if (!std::isfinite(v.data[i])) nonFinite.fetch_add(1);
        last.store(v.data[0]);
        received.fetch_add(1);
    }
    std::atomic<std::uint64_t> received{0}, nonFinite{0};
    std::atomic<double> last{0};
};

struct Connected {
    Connected() {
        in.setOnWrite(&sink);
        EXPECT_TRUE(writer->out.connect(in));
    }
    RTC::WriteStatus publish(std::initializer_list<double> values) {
        {
            RTC::ComponentLock lock(writer->mutex());
            writer->outData = probe::sample(values);
        }
        return writer->out.write();
    }
    probe::Owned<probe::Probe> writer = setup::active();
    RTC::TimedDoubleSeq inData;
    RTC::InPort<RTC::TimedDoubleSeq> in{"in", inData};
    Sink sink;
};

TEST(NonFiniteWrites, AreRefusedCountedAndNeverDelivered) {
    Connected c;
    const double nan = std::nan(""), inf = INFINITY;
    struct Bad {
        const char* what;
        std::initializer_list<double> values;
    };
    const Bad bad[] = {
        {"NaN first", {nan, 1, 2}},
        {"infinity last", {1, 2, inf}},
        {"-infinity in between", {1, -inf, 2}},
        {"one value, NaN", {nan}},
    };
    std::uint64_t refused = 0, delivered = 0;
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(c.publish(b.values), RTC::WriteStatus::NON_FINITE);
        EXPECT_EQ(c.writer->out.nonFiniteWrites(), ++refused);
        EXPECT_EQ(c.sink.received.load(), delivered);
        // The next finite sample of the same port goes through.
        EXPECT_EQ(c.publish({double(refused), 1e308, -1e308}), RTC::WriteStatus::OK);
        EXPECT_EQ(c.sink.received.load(), ++delivered);
        EXPECT_EQ(c.sink.last.load(), double(refused));
    }
    EXPECT_EQ(c.sink.nonFinite.load(), 0u);
    EXPECT_EQ(c.writer->out.connections()[0].delivered, delivered);
    // A refusal is not a drop, nor a refusal for the lock or the chain.
    EXPECT_EQ(c.writer->out.droppedSamples(), 0u);
    EXPECT_EQ(c.writer->out.refusedWrites(), 0u);
    EXPECT_STRNE(RTC::toString(RTC::WriteStatus::NON_FINITE), RTC::toString(RTC::WriteStatus::OK));
    EXPECT_NE(std::string(RTC::toString(RTC::WriteStatus::NON_FINITE)).find("finite"),
              std::string::npos);

    // A port that was never connected stages nothing: nothing to check.
    auto unconnected = setup::active();
    unconnected->outData = probe::sample({nan});
    EXPECT_EQ(unconnected->out.write(), RTC::WriteStatus::NO_CONNECTION);
    EXPECT_EQ(unconnected->out.nonFiniteWrites(), 0u);
}

// Two out-ports staged by one publication: the one holding NaN is refused
// and counted, the other is delivered, and the refused one takes no
// sequence number (its next sample is delivered, not dropped as old).
class TwoOutputs : public RTC::DataFlowComponentBase {
  public:
    TwoOutputs() : RTC::DataFlowComponentBase(nullptr), a("a", aData), b("b", bData) {
        registerOutPort("a", a);
        registerOutPort("b", b);
    }
    // Fills both ports with aValue and bValue and stages a, then b.
    std::pair<RTC::WriteStatus, RTC::WriteStatus> publish(double aValue, double bValue) {
        RTC::Publication pub(mutex());
        aData = probe::sample({aValue});
        bData = probe::sample({bValue});
        return {pub.stage(a), pub.stage(b)};
    }
    RTC::TimedDoubleSeq aData, bData;
    RTC::OutPort<RTC::TimedDoubleSeq> a, b;
};

TEST(NonFiniteWrites, APublicationDeliversTheFiniteSamplesItStaged) {
    auto c = setup::active(new TwoOutputs());
    RTC::TimedDoubleSeq aIn, bIn;
    RTC::InPort<RTC::TimedDoubleSeq> aPort("a", aIn), bPort("b", bIn);
    Sink aSink, bSink;
    aPort.setOnWrite(&aSink);
    bPort.setOnWrite(&bSink);
    ASSERT_TRUE(c->a.connect(aPort));
    ASSERT_TRUE(c->b.connect(bPort));

    auto status = c->publish(-INFINITY, 2);
    EXPECT_EQ(status.first, RTC::WriteStatus::NON_FINITE);
    EXPECT_EQ(status.second, RTC::WriteStatus::OK);
    EXPECT_EQ(aSink.received.load(), 0u);
    EXPECT_EQ(bSink.received.load(), 1u);
    EXPECT_EQ(bSink.last.load(), 2.0);

    status = c->publish(3, std::nan(""));
    EXPECT_EQ(status.first, RTC::WriteStatus::OK);
    EXPECT_EQ(status.second, RTC::WriteStatus::NON_FINITE);
    EXPECT_EQ(aSink.received.load(), 1u);
    EXPECT_EQ(aSink.last.load(), 3.0);
    EXPECT_EQ(bSink.received.load(), 1u);

    EXPECT_EQ(c->a.nonFiniteWrites(), 1u);
    EXPECT_EQ(c->b.nonFiniteWrites(), 1u);
    EXPECT_EQ(c->a.droppedSamples() + c->b.droppedSamples(), 0u);
    EXPECT_EQ(aSink.nonFinite.load() + bSink.nonFinite.load(), 0u);
}

// A writer alternates finite and NaN samples while another thread watches
// the counter and the deliveries: the counter only grows and never passes
// what was refused, only finite samples arrive, and at the end both counts
// are exact.
TEST(NonFiniteWrites, CountedExactlyWhileAnotherThreadWatches) {
    Connected c;
    constexpr std::uint64_t PAIRS = 20000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint64_t i = 0; i < PAIRS; ++i) {
            EXPECT_EQ(c.publish({double(i), 1}), RTC::WriteStatus::OK);
            EXPECT_EQ(c.publish({1, std::nan("")}), RTC::WriteStatus::NON_FINITE);
        }
        done.store(true);
    });
    std::uint64_t lastCount = 0, lastReceived = 0;
    do {
        const std::uint64_t count = c.writer->out.nonFiniteWrites();
        const std::uint64_t received = c.sink.received.load();
        EXPECT_GE(count, lastCount);
        EXPECT_LE(count, PAIRS);
        EXPECT_GE(received, lastReceived);
        EXPECT_EQ(c.sink.nonFinite.load(), 0u);
        lastCount = count;
        lastReceived = received;
    } while (!done.load());
    writer.join();
    EXPECT_EQ(c.writer->out.nonFiniteWrites(), PAIRS);
    EXPECT_EQ(c.sink.received.load(), PAIRS);
    EXPECT_EQ(c.sink.last.load(), double(PAIRS - 1));
    EXPECT_EQ(c.sink.nonFinite.load(), 0u);
    EXPECT_EQ(c.writer->out.connections()[0].delivered, PAIRS);
}

// Copies `values` into a sample through the out-port's staging copy, which
// checks as it copies; the copy must hold every value, bit for bit.
bool stagedCopyIsFinite(const std::vector<double>& values, RTC::TimedDoubleSeq& copy) {
    RTC::TimedDoubleSeq sample;
    sample.data.length(CORBA::ULong(values.size()));
    for (CORBA::ULong i = 0; i < values.size(); ++i) sample.data[i] = values[i];
    const bool finite = RTC::assignFiniteSample(copy, sample);
    EXPECT_EQ(copy.data.length(), values.size());
    for (CORBA::ULong i = 0; i < copy.data.length(); ++i)
        EXPECT_EQ(std::memcmp(&copy.data[i], &values[i], sizeof(double)), 0) << i;
    return finite;
}

// The check itself, at every position of samples of odd and even lengths,
// alone and within the staging copy: one bad value anywhere is found, and
// the largest, smallest and signed-zero finite values are not taken for bad
// ones.
TEST(NonFiniteCheck, FindsOneBadValueAtAnyPositionAndPassesExtremeFiniteValues) {
    const double bad[] = {std::nan(""), -std::nan(""), std::numeric_limits<double>::signaling_NaN(),
                          INFINITY, -INFINITY};
    const double extreme[] = {DBL_MAX, -DBL_MAX, DBL_MIN, 4.9e-324, -0.0, 0.0};
    for (CORBA::ULong n = 1; n <= 13; ++n) {
        std::vector<double> values(n);
        for (CORBA::ULong i = 0; i < n; ++i) values[i] = extreme[i % 6];
        RTC::TimedDoubleSeq copy;  // reused, as a staging place is
        EXPECT_FALSE(RTC::anyNonFinite(values.data(), n)) << n << " finite values";
        EXPECT_TRUE(stagedCopyIsFinite(values, copy)) << n << " finite values";
        for (CORBA::ULong at = 0; at < n; ++at) {
            for (const double b : bad) {
                std::vector<double> withBad = values;
                withBad[at] = b;
                EXPECT_TRUE(RTC::anyNonFinite(withBad.data(), n))
                    << b << " at " << at << " of " << n;
                EXPECT_FALSE(stagedCopyIsFinite(withBad, copy)) << b << " at " << at << " of " << n;
            }
        }
        // Values past the first n are not looked at.
        values.push_back(INFINITY);
        EXPECT_FALSE(RTC::anyNonFinite(values.data(), n));
    }
}

// The buffers' copy, short (value by value) and long (one block): every
// length gives the source back exactly, into fresh and reused storage.
TEST(SampleCopy, GivesEveryValueBackAtAnyLength) {
    RTC::TimedDoubleSeq reused;
    for (CORBA::ULong n = 0; n <= 40; ++n) {
        RTC::TimedDoubleSeq from, fresh;
        from.tm = {n, 7};
        from.data.length(n);
        for (CORBA::ULong i = 0; i < n; ++i) from.data[i] = 1.5 * i - 3.0;
        for (RTC::TimedDoubleSeq* to : {&fresh, &reused}) {
            RTC::assignSample(*to, from);
            ASSERT_EQ(to->data.length(), n);
            EXPECT_EQ(to->tm.sec, n);
            for (CORBA::ULong i = 0; i < n; ++i)
                EXPECT_EQ(to->data[i], from.data[i]) << i << " of " << n;
        }
    }
}

}  // namespace
