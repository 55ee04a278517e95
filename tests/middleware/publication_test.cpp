// Publications under concurrent delivery: the outputs of one callback belong
// together, each port delivers in order with the newest value winning, and a
// change a callback makes is published unless the callback saw the component
// inactive. Every case runs its deliveries on two or more threads.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "../common/probe.h"
#include "setup.h"
#include "within.h"

namespace {

using probe::Owned;

// Stamped `us` microseconds after a second: inputs that overtake each other
// step back by far less than a new time base (rtc/Clock.h).
RTC::TimedDoubleSeq stamped(double value, CORBA::ULong us) {
    RTC::TimedDoubleSeq s = probe::sample({value});
    s.tm.sec = 1;
    s.tm.nsec = us * 1000;
    return s;
}

// Like the forward kinematics: each input gives a "frame" and a "jacob",
// both computed from it, published by one callback.
class Pair : public RTC::DataFlowComponentBase {
  public:
    Pair()
        : RTC::DataFlowComponentBase(nullptr),
          in("in", inData),
          frame("frame", frameData),
          jacob("jacob", jacobData) {
        registerInPort("in", in);
        registerOutPort("frame", frame);
        registerOutPort("jacob", jacob);
        frameData.data.length(2);
        jacobData.data.length(2);
        in.setOnWrite(&compute);
    }
    struct Compute : RTC::OnWrite<RTC::TimedDoubleSeq> {
        explicit Compute(Pair& c) : c(c) {}
        void operator()(const RTC::TimedDoubleSeq& v) override {
            RTC::Publication pub(c.mutex());
            c.frameData.data[0] = c.frameData.data[1] = v.data[0];
            c.jacobData.data[0] = c.jacobData.data[1] = -v.data[0];
            pub.stage(c.frame);
            pub.stage(c.jacob);
        }
        Pair& c;
    } compute{*this};
    RTC::TimedDoubleSeq inData, frameData, jacobData;
    RTC::InPort<RTC::TimedDoubleSeq> in;
    RTC::OutPort<RTC::TimedDoubleSeq> frame, jacob;
};

// Records what one in-port receives: value and stamp of each sample.
class Log : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    void operator()(const RTC::TimedDoubleSeq& v) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (v.data[0] != v.data[1]) ++torn;
        values.push_back(v.data[0]);
        stamps.push_back(v.tm.nsec / 1000);
    }
    std::mutex mutex;
    int torn = 0;
    std::vector<double> values;
    std::vector<CORBA::ULong> stamps;
};

struct Sink {
    RTC::TimedDoubleSeq data;
    RTC::InPort<RTC::TimedDoubleSeq> in{"in", data};
    Log log;
    Sink() { in.setOnWrite(&log); }
};

// Samples reach the two-output component on four threads at once. Every
// frame and Jacobian received is whole and carries its input's stamp (or a
// later one), each port delivers in order (stamps never go back), and no
// output is delivered twice or lost without being counted as dropped.
TEST(Publication, OutputsOfOneCallbackBelongTogetherUnderConcurrentInputs) {
    auto pair = setup::active(new Pair());
    Sink frames, jacobs;
    ASSERT_TRUE(pair->frame.connect(frames.in));
    ASSERT_TRUE(pair->jacob.connect(jacobs.in));
    constexpr int THREADS = 4, PER_THREAD = 5000;
    std::atomic<CORBA::ULong> next{1};
    within::finishOrAbort("concurrent inputs", [&] {
        setup::onThreads(THREADS, [&](int) {
            for (int i = 0; i < PER_THREAD; ++i) {
                const CORBA::ULong n = next.fetch_add(1);
                pair->in.put(stamped(n, n));  // value and stamp tell the input
            }
        });
    });
    const std::uint64_t total = THREADS * PER_THREAD;
    for (auto* sink : {&frames, &jacobs}) {
        const Log& log = sink->log;
        const double sign = sink == &frames ? 1.0 : -1.0;
        EXPECT_EQ(log.torn, 0);
        std::set<double> distinct;
        for (std::size_t i = 0; i < log.values.size(); ++i) {
            ASSERT_TRUE(distinct.insert(log.values[i]).second) << "delivered twice";
            // The stamp of its own input, or (when inputs arrived out of
            // order) raised to the port's last stamp.
            ASSERT_GE(double(log.stamps[i]), sign * log.values[i]);
            if (i > 0) {
                ASSERT_GE(log.stamps[i], log.stamps[i - 1]) << "out of order";
            }
        }
    }
    EXPECT_EQ(frames.log.values.size() + pair->frame.droppedSamples(), total);
    EXPECT_EQ(jacobs.log.values.size() + pair->jacob.droppedSamples(), total);
}

// Like the frame control's reach state: a new reference announces 0, a frame
// at the reference announces 1 if it changed. Whatever the threads do, the
// watcher ends with the state the component ends with.
class Reach : public RTC::DataFlowComponentBase {
  public:
    Reach()
        : RTC::DataFlowComponentBase(nullptr),
          ref("ref", refData),
          cur("cur", curData),
          state("state", stateData) {
        registerInPort("ref", ref);
        registerInPort("cur", cur);
        registerOutPort("state", state);
        ref.setOnWrite(&onRef);
        cur.setOnWrite(&onCur);
    }
    struct OnRef : RTC::OnWrite<RTC::TimedDoubleSeq> {
        explicit OnRef(Reach& c) : c(c) {}
        void operator()(const RTC::TimedDoubleSeq& v) override {
            RTC::Publication pub(c.mutex());
            c.target = v.data[0];
            c.reached = 0;
            c.stateData.data = 0;
            pub.stage(c.state);
        }
        Reach& c;
    } onRef{*this};
    struct OnCur : RTC::OnWrite<RTC::TimedDoubleSeq> {
        explicit OnCur(Reach& c) : c(c) {}
        void operator()(const RTC::TimedDoubleSeq& v) override {
            RTC::Publication pub(c.mutex());
            const int now = v.data[0] == c.target ? 1 : 0;
            if (now == c.reached) return;
            c.reached = now;
            c.stateData.data = now;
            pub.stage(c.state);
        }
        Reach& c;
    } onCur{*this};
    int lastState() {
        RTC::ComponentLock lock(mutex());
        return reached;
    }
    RTC::TimedDoubleSeq refData, curData;
    RTC::TimedLong stateData;
    RTC::InPort<RTC::TimedDoubleSeq> ref, cur;
    RTC::OutPort<RTC::TimedLong> state;
    double target = 0;
    int reached = 0;
};

class StateWatcher : public RTC::OnWrite<RTC::TimedLong> {
  public:
    void operator()(const RTC::TimedLong& v) override { last.store(v.data); }
    std::atomic<int> last{-1};
};

TEST(Publication, WatcherEndsWithTheComponentsLastState) {
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        auto reach = setup::active(new Reach());
        RTC::TimedLong seen;
        RTC::InPort<RTC::TimedLong> watch("watch", seen);
        StateWatcher watcher;
        watch.setOnWrite(&watcher);
        ASSERT_TRUE(reach->state.connect(watch));
        setup::onThreads(2, [&](int t) {
            for (int i = 0; i < 20; ++i) {
                if (t == 0)
                    reach->ref.put(probe::sample({double(i % 2)}));
                else
                    reach->cur.put(probe::sample({double(i % 3 == 0)}));
            }
        });
        ASSERT_EQ(watcher.last.load(), reach->lastState());
    }
}

// A component whose callback records a change and publishes it while its
// flag says active, and clears the flag in onDeactivated. A sample handled
// while deactivation is under way (here: arriving on another thread while
// onDeactivated has not yet cleared the flag) is published, or not recorded.
class Deactivating : public RTC::DataFlowComponentBase {
  public:
    Deactivating() : RTC::DataFlowComponentBase(nullptr), in("in", inData), out("out", outData) {
        registerInPort("in", in);
        registerOutPort("out", out);
        in.setOnWrite(&change);
    }
    RTC::ReturnCode_t onActivated(RTC::UniqueId) override {
        RTC::ComponentLock lock(mutex());
        active = true;
        return RTC::RTC_OK;
    }
    RTC::ReturnCode_t onDeactivated(RTC::UniqueId) override {
        // A sample arrives on another thread just before the flag clears.
        std::thread([&] { in.put(probe::sample({1})); }).join();
        RTC::ComponentLock lock(mutex());
        active = false;
        return RTC::RTC_OK;
    }
    struct Change : RTC::OnWrite<RTC::TimedDoubleSeq> {
        explicit Change(Deactivating& c) : c(c) {}
        void operator()(const RTC::TimedDoubleSeq&) override {
            RTC::Publication pub(c.mutex());
            if (!c.active) return;
            ++c.recorded;
            c.outData.data = c.recorded;
            if (pub.stage(c.out) != RTC::WriteStatus::OK) ++c.unpublished;
        }
        Deactivating& c;
    } change{*this};
    RTC::TimedDoubleSeq inData;
    RTC::TimedLong outData;
    RTC::InPort<RTC::TimedDoubleSeq> in;
    RTC::OutPort<RTC::TimedLong> out;
    bool active = false;
    int recorded = 0, unpublished = 0;
};

TEST(Publication, ChangeDuringDeactivationIsPublishedOrNotRecorded) {
    Owned<Deactivating> c(new Deactivating());
    ASSERT_EQ(c->initialize(), RTC::RTC_OK);  // its own thread runs onDeactivated
    RTC::TimedLong seen;
    RTC::InPort<RTC::TimedLong> watch("watch", seen);
    StateWatcher watcher;
    watch.setOnWrite(&watcher);
    ASSERT_TRUE(c->out.connect(watch));
    ASSERT_EQ(c->activate(), RTC::RTC_OK);
    ASSERT_EQ(c->deactivate(), RTC::RTC_OK);
    RTC::ComponentLock lock(c->mutex());
    EXPECT_EQ(c->unpublished, 0);
    EXPECT_EQ(watcher.last.load(), c->recorded == 0 ? -1 : c->recorded);
}

}  // namespace

// Short bursts of writes on three threads at once, many times over: when the
// writers stop, the port's newest sample has been delivered, whichever thread
// was delivering when it was written (a sample left for a deliverer that was
// just giving up its role must not stay behind).
TEST(Publication, NewestSampleIsDeliveredWhenConcurrentWritersStop) {
    auto writer = setup::active();
    RTC::TimedDoubleSeq seen;
    RTC::InPort<RTC::TimedDoubleSeq> in("in", seen);
    struct Last : RTC::OnWrite<RTC::TimedDoubleSeq> {
        void operator()(const RTC::TimedDoubleSeq& v) override {
            // Deliveries of varying length, so that the writers' threads
            // overlap the deliverer's hand-over at every moment of it.
            for (int i = static_cast<int>(v.data[0]) % 8 * 16; i > 0; --i) spin.fetch_add(1);
            value.store(v.data[0]);
        }
        std::atomic<double> value{0};
        std::atomic<int> spin{0};
    } last;
    in.setOnWrite(&last);
    ASSERT_TRUE(writer->out.connect(in));
    double newest = 0;
    within::finishOrAbort(
        "bursts of writes",
        [&] {
            for (int round = 0; round < 6000; ++round) {
                setup::onThreads(3, [&](int) {
                    for (int i = 0; i < 4; ++i) {
                        {
                            RTC::ComponentLock lock(writer->mutex());
                            writer->outData = probe::sample({++newest});
                        }
                        writer->out.write();
                    }
                });
                ASSERT_EQ(last.value.load(), newest) << "round " << round;
            }
        },
        std::chrono::seconds(120));
}
