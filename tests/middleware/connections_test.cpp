// Connections under concurrent writers: removal neither deadlocks with a
// write callback that looks at connections nor waits for writes that began
// after it, and a connection cycle of any fan-out ends.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../common/eventually.h"
#include "../common/probe.h"
#include "setup.h"
#include "within.h"

namespace {

using probe::Owned;
using probe::Probe;

// A write callback that does something with connections while it runs.
class Callback : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    explicit Callback(std::function<void()> body) : m_body(std::move(body)) {}
    void operator()(const RTC::TimedDoubleSeq&) override {
        m_body();
        calls.fetch_add(1);
    }
    std::atomic<long> calls{0};

  private:
    std::function<void()> m_body;
};

// Writes on `p` from `n` threads until destroyed.
class Writers {
  public:
    Writers(Probe& p, int n) {
        for (int i = 0; i < n; ++i)
            m_threads.emplace_back([this, &p] {
                while (!m_stop) p.publish(1.0);
            });
    }
    ~Writers() {
        m_stop = true;
        for (auto& t : m_threads) t.join();
    }

  private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// A callback that reads or changes connections runs while another thread
// removes a connection of the same port: neither waits for the other.
TEST(Connections, CallbackUsesConnectionsWhileAnotherThreadDisconnects) {
    auto a = setup::active();
    auto b = setup::active();
    auto c = setup::active();
    auto d = setup::active();
    Callback inspect([&] {
        (void)a->out.connections();
        (void)a->out.connectionCount();
        // Connect and remove a connection of another port from inside.
        if (d->out.connect(c->in)) d->out.disconnect(c->in);
    });
    b->in.setOnWrite(&inspect);
    ASSERT_TRUE(a->out.connect(b->in));
    within::finishOrAbort("disconnect against an inspecting callback", [&] {
        Writers writers(*a, 2);
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE(a->out.connect(c->in));
            const long seen = inspect.calls.load();
            ASSERT_TRUE(probe::eventually([&] { return inspect.calls.load() != seen; }))
                << "no callback ran";
            ASSERT_TRUE(a->out.disconnect(c->in));
        }
    });
    EXPECT_EQ(a->out.connectionCount(), 1);
}

// A callback removes the connection that is delivering to it, and the
// receiver's in-port goes while its source is writing on other threads.
TEST(Connections, CallbackRemovesItsOwnConnection) {
    auto a = setup::active();
    auto b = setup::active();
    Callback remove([&] { a->out.disconnect(b->in); });
    b->in.setOnWrite(&remove);
    within::finishOrAbort("disconnect from inside the delivery", [&] {
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(a->out.connect(b->in));
            EXPECT_EQ(a->publish(1.0), RTC::WriteStatus::OK);
            EXPECT_EQ(a->out.connectionCount(), 0);
        }
    });
    EXPECT_EQ(remove.calls.load(), 100);
}

// With writers that never pause, each removal returns: it waits only for the
// writes that began before it.
TEST(Connections, DisconnectReturnsUnderContinuousWriters) {
    auto a = setup::active();
    auto b = setup::active();
    within::finishOrAbort("disconnect under 8 writers", [&] {
        Writers writers(*a, 8);
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(a->out.connect(b->in));
            const auto before = b->in.accepted();
            ASSERT_TRUE(probe::eventually([&] { return b->in.accepted() != before; }))
                << "no sample came";
            ASSERT_TRUE(a->out.disconnect(b->in));
            // Nothing reaches b once the removal has returned.
            const auto after = b->in.accepted();
            EXPECT_EQ(a->out.connectionCount(), 0);
            EXPECT_EQ(b->in.accepted(), after);
        }
    });
}

// Echoes every sample it receives on its component's out-port.
class Echo : public RTC::OnWrite<RTC::TimedDoubleSeq> {
  public:
    explicit Echo(Probe& p, std::atomic<long>& calls) : m_p(p), m_calls(calls) {}
    void operator()(const RTC::TimedDoubleSeq& v) override {
        m_calls.fetch_add(1);
        m_p.publish(v.data[0] + 1);
    }

  private:
    Probe& m_p;
    std::atomic<long>& m_calls;
};

// Three components each connected to all three: one write would fan out
// 3^16 times within the depth bound alone. The total work is bounded.
TEST(Connections, CycleOfFanOutThreeEndsWithinTheDeliveryBudget) {
    std::vector<Owned<Probe>> p;
    for (int i = 0; i < 3; ++i) p.push_back(setup::active());
    std::atomic<long> calls{0};
    std::vector<std::unique_ptr<Echo>> echoes;
    for (auto& q : p) {
        echoes.push_back(std::make_unique<Echo>(*q, calls));
        q->in.setOnWrite(echoes.back().get());
    }
    for (auto& from : p)
        for (auto& to : p) ASSERT_TRUE(from->out.connect(to->in));
    RTC::WriteStatus status = RTC::WriteStatus::OK;
    within::finishOrAbort("fan-out 3 cycle", [&] { status = p[0]->publish(0.0); });
    EXPECT_EQ(status, RTC::WriteStatus::RECURSION_LIMIT);
    EXPECT_GT(calls.load(), 0);
    EXPECT_LE(calls.load(), RTC::detail::MAX_DELIVERIES_PER_WRITE);
    std::uint64_t refused = 0;
    for (auto& q : p) refused += q->out.refusedWrites();
    EXPECT_GE(refused, 1u);
    // The next outermost write starts with a whole budget again.
    calls = 0;
    p[1]->publish(0.0);
    EXPECT_GT(calls.load(), 0);
}

}  // namespace
