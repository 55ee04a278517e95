// Connections to an in-port of another process: this process (a manager and
// the sending component) and a child host (comphost with the sinkprobe test
// module); omniORB short-circuits calls inside one process, so the peer must
// be a process of its own.
// - one hop, sync mode (write() -> the peer's write callback), 12 and 42
//   doubles, against a bare two-way call with the same payload;
// - async sustained rate: batches sent as fast as the peer takes them (the
//   writer waits only when the queue is nearly full); counters: samples
//   lost and whether they arrived in order;
// - write() with one in-process connection plus one dead remote peer, against
//   the in-process connection alone.
// Run: build/bench/middleware_remote_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <rtc/RTC.h>

#include <sink.hh>
#include <thread>

#include "../../tests/common/host.h"
#include "../../tests/common/probe.h"

namespace {

std::unique_ptr<probe::ChildHost> startSinkHost() {
    auto host = std::make_unique<probe::ChildHost>(
        ARMCTL_BIN_DIR "/comphost",
        std::vector<std::string>{"--endpoint", "127.0.0.1:0", "--module-dir",
                                 ARMCTL_TEST_MODULE_DIR, "--load", "sinkprobe", "--create",
                                 "sinkprobe"});
    if (host->url().empty()) std::fprintf(stderr, "no peer: %s\n", host->output().c_str());
    return host;
}

struct Peer {
    std::unique_ptr<probe::ChildHost> host;
    SinkStats_var stats;
    double value = 0;  // the last value sent: increasing over every benchmark, so the
                       // peer can tell whether samples arrived in order
    std::string inUrl() const { return host->url() + "/sinkprobe0.in"; }
};
Peer g_peer;

// An active component whose out-port carries `n` doubles.
probe::Owned<probe::Probe> sender(CORBA::ULong n) {
    probe::Owned<probe::Probe> s(new probe::Probe());
    s->outData.data.length(n);
    for (CORBA::ULong i = 0; i < n; ++i) s->outData.data[i] = 0.25 * (i + 1);
    RTC::ExecutionOptions manual;
    manual.manual = true;
    s->initialize(manual);
    s->activate();
    return s;
}

RTC::ConnectionPolicy policy(RTC::SendMode mode, CORBA::ULong queue, RTC::OnFull onFull) {
    RTC::ConnectionPolicy p = RTC::defaultConnectionPolicy();
    p.mode = mode;
    p.queue_length = queue;
    p.on_full = onFull;
    p.timeout_ms = 2000;
    return p;
}

RTC::ConnectionInfo remoteInfo(const RTC::OutPortBase& port) {
    for (const RTC::ConnectionInfo& info : port.connections())
        if (info.remote) return info;
    return {};
}

bool connect(benchmark::State& state, probe::Probe& s, const std::string& url,
             const RTC::ConnectionPolicy& p) {
    std::string error;
    if (RTC::Manager::instance()->connectRemote(s.out, url, p, &error)) return true;
    state.SkipWithError(error.c_str());
    return false;
}

void BM_RemoteHopSync(benchmark::State& state) {
    auto s = sender(static_cast<CORBA::ULong>(state.range(0)));
    if (!connect(state, *s, g_peer.inUrl(), policy(RTC::SEND_SYNC, 1, RTC::KEEP_NEWEST))) return;
    for (auto _ : state) {
        if (s->publish(++g_peer.value) != RTC::WriteStatus::OK) {
            state.SkipWithError(remoteInfo(s->out).lastError.c_str());
            break;
        }
    }
}
BENCHMARK(BM_RemoteHopSync)->Arg(12)->Arg(42)->UseRealTime();

void BM_BareTwoWayCall(benchmark::State& state) {
    RTC::TimedDoubleSeq sample = probe::filled(static_cast<CORBA::ULong>(state.range(0)), 1.0);
    for (auto _ : state) {
        sample.data[0] += 1.0;
        g_peer.stats->take(sample);
    }
}
BENCHMARK(BM_BareTwoWayCall)->Arg(12)->Arg(42)->UseRealTime();

void BM_RemoteAsyncSustained(benchmark::State& state) {
    constexpr CORBA::ULong QUEUE = 1024;
    constexpr std::uint64_t BATCH = 20000;
    auto s = sender(12);
    if (!connect(state, *s, g_peer.inUrl(), policy(RTC::SEND_ASYNC, QUEUE, RTC::KEEP_OLDEST)))
        return;
    const std::uint64_t receivedBefore = g_peer.stats->received();
    std::uint64_t published = 0, delivered = 0;
    for (auto _ : state) {
        const std::uint64_t end = published + BATCH;
        while (published < end) {
            // Looking at the connection costs a lock: only every 64 samples.
            if (published % 64 == 0) {
                while (published - (delivered = remoteInfo(s->out).delivered) > QUEUE - 128)
                    std::this_thread::yield();
            }
            s->publish(++g_peer.value);
            ++published;
        }
        while ((delivered = remoteInfo(s->out).delivered) < published &&
               remoteInfo(s->out).dropped == 0)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(published));
    const RTC::ConnectionInfo info = remoteInfo(s->out);
    state.counters["lost"] =
        static_cast<double>(published - (g_peer.stats->received() - receivedBefore));
    state.counters["dropped"] = static_cast<double>(info.dropped);
    state.counters["in_order"] = g_peer.stats->in_order() ? 1 : 0;
}
BENCHMARK(BM_RemoteAsyncSustained)->UseRealTime()->Unit(benchmark::kMillisecond);

// `withDeadPeer`: the port also has a remote connection whose peer was killed.
void writeWithLocal(benchmark::State& state, bool withDeadPeer) {
    auto s = sender(12);
    s->out.connect(s->in);
    std::unique_ptr<probe::ChildHost> dead;
    if (withDeadPeer) {
        dead = startSinkHost();
        if (!connect(state, *s, dead->url() + "/sinkprobe0.in",
                     policy(RTC::SEND_ASYNC, 8, RTC::KEEP_NEWEST)))
            return;
        dead->stop(SIGKILL);
        while (remoteInfo(s->out).failed == 0) s->publish(0);
    }
    double v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(s->publish(++v));
}
void BM_WriteLocal(benchmark::State& state) { writeWithLocal(state, false); }
void BM_WriteLocalPlusDeadRemote(benchmark::State& state) { writeWithLocal(state, true); }
BENCHMARK(BM_WriteLocal);
BENCHMARK(BM_WriteLocalPlusDeadRemote);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::string> args = {"remote_bench", "--endpoint", "127.0.0.1:0"};
    std::vector<char*> argv2;
    for (auto& a : args) argv2.push_back(&a[0]);
    RTC::Manager* manager = RTC::Manager::init(static_cast<int>(argv2.size()), argv2.data());
    manager->runManager(true);
    g_peer.host = startSinkHost();
    if (g_peer.host->url().empty()) return 1;
    CORBA::Object_var object =
        manager->getORB()->string_to_object((g_peer.host->url() + "/sinkprobe0.stats").c_str());
    g_peer.stats = SinkStats::_narrow(object);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_peer.stats = SinkStats::_nil();
    manager->shutdown();
    return 0;
}
