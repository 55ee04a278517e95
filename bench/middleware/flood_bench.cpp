// A good call to a host while a crowd of 10,500 connections is held open,
// against an idle host (crowd 0): the crowd sent nothing (1), part of a
// header (2), or part of a header from a single address (3). Crowds 1 and 2
// come from 127.0.0.2 and up, 60 connections an address, so the host's
// per-address cap (64) refuses none of them; crowd 3 meets the cap. Each
// iteration opens the crowd anew and then times an independent client: a
// new connection from 127.0.0.1 and one request on it (a LocateRequest for
// the service's object, which the ORB answers itself). The call on the
// service over a connection opened before the crowd is the counter
// "existing_ms". Goal: a median under 100 ms with every crowd.
// Run (in a network namespace of its own, so 127/8 is free):
//   unshare -n sh -c 'ip link set lo up && build/bench/middleware_flood_bench
//   --benchmark_repetitions=5 --benchmark_report_aggregates_only=true'
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <rtc/RTC.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <echo.hh>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/common/host.h"
#include "../../tests/common/raw_socket.h"

namespace {

constexpr int CROWD = 10500;
constexpr int PER_ADDRESS = 60;
constexpr const char* OBJECT_KEY = "svcprobe0.echo";

std::unique_ptr<probe::ChildHost> g_host;
Echo_var g_echo;

int hostPort() { return std::stoi(g_host->url().substr(g_host->url().rfind(':') + 1)); }

// A TCP socket to the host from `from` (host byte order), closed when it goes.
int connectFrom(std::uint32_t from) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(hostPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sockets connected to the host, closed when it goes.
class Crowd {
  public:
    Crowd(int size, const std::string& sends, bool oneAddress) {
        for (int i = 0; i < size; ++i) {
            const std::uint32_t from =
                0x7f000002u + (oneAddress ? 0u : static_cast<std::uint32_t>(i / PER_ADDRESS));
            const int fd = connectFrom(from);
            if (fd < 0) break;
            m_fds.push_back(fd);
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

// A new client's request: connect from 127.0.0.1, send, wait for the reply's
// first bytes (20 s at most). False if it was not answered.
bool newClientCall() {
    const int fd = connectFrom(INADDR_LOOPBACK);
    if (fd < 0) return false;
    const std::string request = probe::locateRequest(1, OBJECT_KEY);
    bool answered = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(request.size());
    pollfd p{fd, POLLIN, 0};
    char reply[64];
    answered = answered && poll(&p, 1, 20000) > 0 && recv(fd, reply, sizeof reply, 0) >= 8 &&
               reply[7] == 4;  // LocateReply
    close(fd);
    return answered;
}

void BM_GoodCallDuringCrowd(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string sends = kind >= 2 ? std::string("GIOP\x01", 5) : std::string();
    std::size_t held = 0;
    double existingMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Crowd> crowd;
        if (kind > 0) crowd = std::make_unique<Crowd>(CROWD, sends, kind == 3);
        held = crowd ? crowd->size() : 0;
        state.ResumeTiming();
        const bool answered = newClientCall();
        state.PauseTiming();
        if (!answered) {
            state.SkipWithError("the new client's request was not answered");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        try {
            benchmark::DoNotOptimize(g_echo->twice(21));
        } catch (const CORBA::Exception& e) {
            state.SkipWithError(e._name());
            break;
        }
        existingMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        crowd.reset();
        state.ResumeTiming();
    }
    state.counters["connections_opened"] = static_cast<double>(held);
    state.counters["existing_ms"] = existingMs;
}
BENCHMARK(BM_GoodCallDuringCrowd)
    ->ArgName("crowd")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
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
