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
// The hop, the bare call and the async rate run over plain TCP (transport 0)
// and over TLS (transport 1: this process and a second peer hold keys of a
// system made for the run); with repetitions, the end gives the ratio of the
// TLS median to the plain one for each.
// Run: build/bench/middleware_remote_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <rtc/RTC.h>

#include <keys.h>
#include <rtc/Tls.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <sink.hh>
#include <thread>

#include "../../tests/common/host.h"
#include "../../tests/common/probe.h"

namespace {

// `keys`: the peer's TLS keys (none: plain TCP).
std::unique_ptr<probe::ChildHost> startSinkHost(const RTC::TlsKeys& keys = {}) {
    std::vector<std::string> args{
        "--endpoint", "127.0.0.1:0", "--module-dir", ARMCTL_TEST_MODULE_DIR,
        "--load",     "sinkprobe",   "--create",     "sinkprobe"};
    if (!keys.empty()) args.insert(args.end(), {"--keys", keys.dir, "--as", keys.name});
    auto host = std::make_unique<probe::ChildHost>(ARMCTL_BIN_DIR "/comphost", args);
    if (host->url().empty()) std::fprintf(stderr, "no peer: %s\n", host->output().c_str());
    return host;
}

// The URL of `key` at `host`. A plain peer is named by the ORB's plain form,
// which the TLS mapping of this process leaves as it is.
std::string objectUrl(const probe::ChildHost& host, bool tls, const std::string& key) {
    const std::string at = host.url().substr(std::string("corbaloc::").size());
    return (tls ? "corbaloc::" : "corbaloc:iiop:") + at + "/" + key;
}

struct Peer {
    std::unique_ptr<probe::ChildHost> host;
    SinkStats_var stats;
    double value = 0;  // the last value sent: increasing over every benchmark, so the
                       // peer can tell whether samples arrived in order
    bool tls = false;
    std::string url(const std::string& key) const { return objectUrl(*host, tls, key); }
    std::string inUrl() const { return url("sinkprobe0.in"); }
};
Peer g_peers[2];  // plain TCP, TLS
Peer& peerOf(const benchmark::State& state) { return g_peers[state.range(1)]; }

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
    Peer& peer = peerOf(state);
    auto s = sender(static_cast<CORBA::ULong>(state.range(0)));
    if (!connect(state, *s, peer.inUrl(), policy(RTC::SEND_SYNC, 1, RTC::KEEP_NEWEST))) return;
    for (auto _ : state) {
        if (s->publish(++peer.value) != RTC::WriteStatus::OK) {
            state.SkipWithError(remoteInfo(s->out).lastError.c_str());
            break;
        }
    }
}
BENCHMARK(BM_RemoteHopSync)->ArgsProduct({{12, 42}, {0, 1}})->UseRealTime();

void BM_BareTwoWayCall(benchmark::State& state) {
    Peer& peer = peerOf(state);
    RTC::TimedDoubleSeq sample = probe::filled(static_cast<CORBA::ULong>(state.range(0)), 1.0);
    for (auto _ : state) {
        sample.data[0] += 1.0;
        peer.stats->take(sample);
    }
}
BENCHMARK(BM_BareTwoWayCall)->ArgsProduct({{12, 42}, {0, 1}})->UseRealTime();

void BM_RemoteAsyncSustained(benchmark::State& state) {
    Peer& peer = peerOf(state);
    constexpr CORBA::ULong QUEUE = 1024;
    constexpr std::uint64_t BATCH = 20000;
    auto s = sender(12);
    if (!connect(state, *s, peer.inUrl(), policy(RTC::SEND_ASYNC, QUEUE, RTC::KEEP_OLDEST))) return;
    const std::uint64_t receivedBefore = peer.stats->received();
    std::uint64_t published = 0, delivered = 0;
    for (auto _ : state) {
        const std::uint64_t end = published + BATCH;
        while (published < end) {
            // Looking at the connection costs a lock: only every 64 samples.
            if (published % 64 == 0) {
                while (published - (delivered = remoteInfo(s->out).delivered) > QUEUE - 128)
                    std::this_thread::yield();
            }
            s->publish(++peer.value);
            ++published;
        }
        while ((delivered = remoteInfo(s->out).delivered) < published &&
               remoteInfo(s->out).dropped == 0)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(published));
    const RTC::ConnectionInfo info = remoteInfo(s->out);
    state.counters["lost"] =
        static_cast<double>(published - (peer.stats->received() - receivedBefore));
    state.counters["dropped"] = static_cast<double>(info.dropped);
    state.counters["in_order"] = peer.stats->in_order() ? 1 : 0;
}
BENCHMARK(BM_RemoteAsyncSustained)
    ->ArgsProduct({{12}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// `withDeadPeer`: the port also has a remote connection whose peer was killed.
void writeWithLocal(benchmark::State& state, bool withDeadPeer) {
    auto s = sender(12);
    s->out.connect(s->in);
    std::unique_ptr<probe::ChildHost> dead;
    if (withDeadPeer) {
        dead = startSinkHost();
        if (!connect(state, *s, objectUrl(*dead, false, "sinkprobe0.in"),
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

// The console report, and at the end the ratio of each TLS median (name
// ending "/1/real_time_median") to its plain one ("/0/...").
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.aggregate_name == "median")
                m_medians[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::string tlsMark = "/1/real_time_median";
        for (const auto& [name, tls] : m_medians) {
            const auto at = name.rfind(tlsMark);
            if (at == std::string::npos) continue;
            const std::string base = name.substr(0, at);
            const auto plain = m_medians.find(base + "/0/real_time_median");
            if (plain == m_medians.end() || plain->second <= 0) continue;
            std::printf("TLS/plain median %-28s %.2f\n", base.c_str(), tls / plain->second);
        }
    }

  private:
    std::map<std::string, double> m_medians;
};

// A system's keys for the run, removed at the end.
struct RunKeys {
    std::string dir;
    RunKeys() {
        char path[] = "/tmp/armctl-bench-keys-XXXXXX";
        dir = mkdtemp(path) ? path : "";
        keys::initAuthority(dir + "/system");
        keys::issue(dir + "/system", "bench", keys::Role::Operator);
        keys::issue(dir + "/system", "sink", keys::Role::Host);
    }
    ~RunKeys() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const RunKeys runKeys;
    const std::string keysDir = runKeys.dir + "/system";
    std::vector<std::string> args = {"remote_bench", "--endpoint", "127.0.0.1:0", "--keys",
                                     keysDir,        "--as",       "bench"};
    std::vector<char*> argv2;
    for (auto& a : args) argv2.push_back(&a[0]);
    RTC::Manager* manager = RTC::Manager::init(static_cast<int>(argv2.size()), argv2.data());
    manager->runManager(true);
    for (int tls = 0; tls < 2; ++tls) {
        Peer& peer = g_peers[tls];
        peer.tls = tls == 1;
        peer.host = startSinkHost(peer.tls ? RTC::TlsKeys{keysDir, "sink"} : RTC::TlsKeys{});
        if (peer.host->url().empty()) return 1;
        CORBA::Object_var object = manager->getORB()->string_to_object(
            RTC::transportUrl(peer.url("sinkprobe0.stats")).c_str());
        peer.stats = SinkStats::_narrow(object);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (Peer& peer : g_peers) peer.stats = SinkStats::_nil();
    manager->shutdown();
    return 0;
}
