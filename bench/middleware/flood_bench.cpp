// A good call to a host while a crowd of 10,500 connections is held open:
// each sent nothing (crowd 1) or part of a header (crowd 2), against an idle
// host (crowd 0). The crowd comes from 127.0.0.2 and up, 60 connections an
// address, so the host's per-address cap refuses none of it; the partial
// ones are closed by the host's idle-close time (2 s) and the call is timed
// right after the crowd is in place. Between iterations the crowd is opened
// anew and the good client's connection has been quiet for longer than the
// idle-close time, so each timed call also opens a connection. Goal: a
// median under 100 ms with either crowd.
// Run (in a network namespace of its own, so 127/8 is free):
//   unshare -n sh -c 'ip link set lo up && build/bench/middleware_flood_bench
//   --benchmark_repetitions=5 --benchmark_report_aggregates_only=true'
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <rtc/RTC.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <echo.hh>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/common/host.h"

namespace {

constexpr int CROWD = 10500;
constexpr int PER_ADDRESS = 60;

std::unique_ptr<probe::ChildHost> g_host;
Echo_var g_echo;

int hostPort() { return std::stoi(g_host->url().substr(g_host->url().rfind(':') + 1)); }

// Sockets connected to the host from 127.0.0.2 and up, closed when it goes.
class Crowd {
  public:
    Crowd(int size, const std::string& sends) {
        for (int i = 0; i < size; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0) break;
            m_fds.push_back(fd);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7f000002u + static_cast<std::uint32_t>(i / PER_ADDRESS));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(hostPort()));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
                break;
            if (!sends.empty()) ::send(fd, sends.data(), sends.size(), MSG_NOSIGNAL);
        }
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;
    ~Crowd() {
        for (int fd : m_fds) close(fd);
    }
    std::size_t size() const { return m_fds.size(); }

  private:
    std::vector<int> m_fds;
};

void BM_GoodCallDuringCrowd(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string sends = kind == 2 ? std::string("GIOP\x01", 5) : std::string();
    std::size_t held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Crowd> crowd;
        if (kind > 0)
            crowd = std::make_unique<Crowd>(CROWD, sends);
        else
            sleep(3);  // the good client's connection goes quiet as with a crowd
        held = crowd ? crowd->size() : 0;
        state.ResumeTiming();
        try {
            benchmark::DoNotOptimize(g_echo->twice(21));
        } catch (const CORBA::Exception& e) {
            state.SkipWithError(e._name());
            break;
        }
        state.PauseTiming();
        crowd.reset();
        state.ResumeTiming();
    }
    state.counters["connections_held"] = static_cast<double>(held);
}
BENCHMARK(BM_GoodCallDuringCrowd)
    ->ArgName("crowd")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    std::vector<std::string> args = {"flood_bench", "--endpoint", "127.0.0.1:0"};
    std::vector<char*> argv2;
    for (auto& a : args) argv2.push_back(&a[0]);
    RTC::Manager* manager = RTC::Manager::init(static_cast<int>(argv2.size()), argv2.data());
    manager->runManager(true);
    g_host = std::make_unique<probe::ChildHost>(
        ARMCTL_BIN_DIR "/comphost",
        std::vector<std::string>{"--endpoint", "127.0.0.1:0", "--module-dir",
                                 ARMCTL_TEST_MODULE_DIR, "--load", "svcprobe", "--create",
                                 "svcprobe"});
    if (g_host->url().empty()) return 1;
    CORBA::Object_var object =
        manager->getORB()->string_to_object((g_host->url() + "/svcprobe0.echo").c_str());
    omniORB::setClientCallTimeout(object, 20000);
    g_echo = Echo::_narrow(object);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_echo = Echo::_nil();
    g_host.reset();
    manager->shutdown();
    return 0;
}
