// A host under a crowd of bad clients: many connections that sent a few
// bytes and then nothing hold neither a thread each nor the good client's
// call, and malformed messages do not flood the host's stderr.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <echo.hh>
#include <string>
#include <thread>
#include <vector>

#include "../common/host.h"
#include "../common/orb_environment.h"
#include "../common/proc_state.h"

ARMCTL_ORB_ENVIRONMENT("orb_limits_test")

namespace {

// A socket connected to 127.0.0.1:port, from the loopback address `from`
// (any of 127/8) when given, closed when it goes.
class Socket {
  public:
    explicit Socket(int port, const char* from = nullptr) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
        if (m_fd >= 0 && from && !bindTo(from)) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    Socket(Socket&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket& operator=(Socket&& o) noexcept {
        std::swap(m_fd, o.m_fd);
        return *this;
    }
    ~Socket() {
        if (m_fd >= 0) close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    bool send(const std::string& bytes) const {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // True once the peer has answered or closed (within `ms`).
    bool answered(int ms) const {
        pollfd p{m_fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    // True once the peer has ended the connection within `ms`: closed or
    // reset it, or sent a GIOP CloseConnection message (type 5).
    bool endedByPeer(int ms) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::string received;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0)
                return false;
            char bytes[64];
            const ssize_t n = recv(m_fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n <= 0) return true;
            received.append(bytes, static_cast<std::size_t>(n));
            if (received.size() >= 8 && received.compare(0, 4, "GIOP") == 0 && received[7] == 5)
                return true;
        }
    }

  private:
    bool bindTo(const char* from) const {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        return inet_pton(AF_INET, from, &local.sin_addr) == 1 &&
               bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    int m_fd;
};

// The source address of the i-th connection of a crowd: 127.0.0.2 and up,
// a few dozen connections each, so that no address reaches the per-address
// cap and the test's own ORB (127.0.0.1) is a different peer.
constexpr int CROWD_PER_ADDRESS = 40;
std::string crowdAddress(int i) { return "127.0.0." + std::to_string(2 + i / CROWD_PER_ADDRESS); }

struct Host {
    explicit Host(probe::ChildHost::Capture capture = probe::ChildHost::Capture::Stdout,
                  std::vector<std::string> extra = {})
        : child(ARMCTL_BIN_DIR "/comphost", withDefaults(std::move(extra)),
                probe::ChildHost::Start::AwaitReady, capture) {}
    static std::vector<std::string> withDefaults(std::vector<std::string> extra) {
        std::vector<std::string> args{
            "--endpoint", "127.0.0.1:0", "--module-dir", ARMCTL_TEST_MODULE_DIR,
            "--load",     "svcprobe",    "--create",     "svcprobe"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    int port() const { return std::stoi(child.url().substr(child.url().rfind(':') + 1)); }
    // The service, with a time-out so that a call that is never served fails.
    Echo_ptr echo(int timeoutMs = 20000) const {
        CORBA::Object_var obj =
            probe::orb()->string_to_object((child.url() + "/svcprobe0.echo").c_str());
        omniORB::setClientCallTimeout(obj, timeoutMs);
        return Echo::_narrow(obj);
    }
    int threads() const { return probe::threadCount(child.pid()); }
    probe::ChildHost child;
};

// The runtime's limits: a thread per connection up to 64 connections, a pool
// of at most 100 beyond, so hundreds of idle connections cost a bounded
// number of threads. Some of them sent the first five bytes of a header and
// then nothing: each of those holds a thread while it stays open, so there
// are fewer of them than the pool has threads.
constexpr int IDLE_CONNECTIONS = 800;
constexpr int HALF_SENT_EVERY = 16;          // 50 of them
constexpr int THREAD_BOUND = 64 + 100 + 16;  // per-connection, pool, the host's own

TEST(OrbLimits, AGoodClientIsServedWhileManyIdleConnectionsAreHeld) {
    Host host;
    ASSERT_FALSE(host.child.url().empty()) << host.child.output();
    std::vector<Socket> idle;
    for (int i = 0; i < IDLE_CONNECTIONS; ++i) {
        idle.emplace_back(host.port(), crowdAddress(i).c_str());
        ASSERT_TRUE(idle.back().ok()) << i;
        if (i % HALF_SENT_EVERY == 0) {
            ASSERT_TRUE(idle.back().send("GIOP\x01")) << i;
        }
    }
    Echo_var echo = host.echo();
    ASSERT_FALSE(CORBA::is_nil(echo));
    EXPECT_EQ(echo->twice(21), 42);  // its connection came after all the idle ones
    const int threads = host.threads();
    EXPECT_GT(threads, 0);
    EXPECT_LE(threads, THREAD_BOUND);
    EXPECT_EQ(echo->twice(-5), -10);
    EXPECT_EQ(host.child.stop(SIGTERM), 0);
}

// Connections that stall: each sent part of a request (a few bytes of the
// 12-byte header, or a whole header whose body never comes), more of them
// than the host has threads to read them. The host closes each within its
// deadline (2 s, checked every second) and then serves a new good client.
constexpr int STALLED_CONNECTIONS = 300;

TEST(OrbLimits, PartialRequestsAreClosedAfterTheDeadlineAndAGoodClientIsServed) {
    // GIOP 1.2 request, little-endian, announcing a 64-byte body.
    const std::string fullHeader("GIOP\x01\x02\x01\x00\x40\x00\x00\x00", 12);
    const struct {
        const char* what;
        std::string bytes;
    } partial[] = {{"part of a header", std::string("GIOP\x01", 5)},
                   {"a header without its body", fullHeader}};
    for (const auto& kind : partial) {
        SCOPED_TRACE(kind.what);
        Host host;
        ASSERT_FALSE(host.child.url().empty()) << host.child.output();
        std::vector<Socket> stalled;
        for (int i = 0; i < STALLED_CONNECTIONS; ++i) {
            stalled.emplace_back(host.port(), crowdAddress(i).c_str());
            ASSERT_TRUE(stalled.back().ok()) << i;
            ASSERT_TRUE(stalled.back().send(kind.bytes)) << i;
        }
        // Deadline 2 s, plus up to a scan period of 1 s, plus slack.
        Echo_var echo = host.echo(6000);
        EXPECT_EQ(echo->twice(21), 42);
        for (std::size_t i = 0; i < stalled.size(); i += 37)
            EXPECT_TRUE(stalled[i].endedByPeer(4000)) << i;
        EXPECT_EQ(host.child.stop(SIGTERM), 0);
    }
}

// A good client that stays quiet beyond the deadline: its connection is
// closed by the host and the next call opens another, unnoticed.
TEST(OrbLimits, AQuietGoodClientIsServedAfterTheDeadline) {
    Host host;
    ASSERT_FALSE(host.child.url().empty()) << host.child.output();
    Echo_var echo = host.echo(5000);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(echo->twice(round), 2 * round) << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    }
    EXPECT_EQ(echo->twice(7), 14);
    EXPECT_EQ(host.child.stop(SIGTERM), 0);
}

// One peer address opening more connections than the cap, each sending part
// of a header: those beyond it are closed at once (the ORB looks at a new
// connection as soon as it has a thread of its own, or, once the host has
// many connections, at its first bytes), those within it stay, and a client
// from another address is served. The cap is the host's option.
TEST(OrbLimits, ConnectionsBeyondThePerAddressCapAreClosedAtOnce) {
    const struct {
        int cap;
        std::vector<std::string> args;
    } caps[] = {{64, {}}, {10, {"--max-peer-connections", "10"}}};
    for (const auto& c : caps) {
        SCOPED_TRACE(c.cap);
        Host host(probe::ChildHost::Capture::Stdout, c.args);
        ASSERT_FALSE(host.child.url().empty()) << host.child.output();
        std::vector<Socket> crowd;
        for (int i = 0; i < c.cap + 20; ++i) {
            crowd.emplace_back(host.port(), "127.0.0.2");
            ASSERT_TRUE(crowd.back().ok()) << i;
            ASSERT_TRUE(crowd.back().send("GIOP\x01")) << i;
        }
        // Which ones are refused depends on the order the ORB gets to them;
        // how many does not. All are checked well within the idle-close time.
        std::vector<Socket> kept;
        int refused = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
        for (Socket& s : crowd) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (s.endedByPeer(std::max(static_cast<int>(left.count()), 0)))
                ++refused;
            else
                kept.push_back(std::move(s));
        }
        EXPECT_EQ(refused, 20);
        Echo_var echo = host.echo(5000);
        EXPECT_EQ(echo->twice(4), 8);
        // Once some of them are gone, the same address may connect again.
        kept.erase(kept.begin(), kept.begin() + 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Socket again(host.port(), "127.0.0.2");
        ASSERT_TRUE(again.ok());
        ASSERT_TRUE(again.send("GIOP\x01"));
        EXPECT_FALSE(again.endedByPeer(300));
        EXPECT_EQ(host.child.stop(SIGTERM), 0);
    }
}

// Malformed messages: a bad version, an unknown message type, a request
// whose body is garbage, a size far beyond what follows (then the connection
// closes). Each on a connection of its own; the host answers or closes each
// and stays quiet.
TEST(OrbLimits, MalformedMessagesLeaveStderrQuiet) {
    Host host(probe::ChildHost::Capture::StdoutAndStderr);
    ASSERT_FALSE(host.child.url().empty()) << host.child.output();
    // GIOP 1.2, little-endian, then the message type and the body's size.
    const std::string header("GIOP\x01\x02\x01", 7);
    struct Malformed {
        std::string bytes;
        bool complete;  // else it promises more bytes than it sends
    };
    const Malformed messages[] = {
        {std::string("GIOP\x09\x09\x01\x00\x00\x00\x00\x00", 12), true},  // version 9.9
        {header + std::string("\x3f\x00\x00\x00\x00", 5), true},          // type 63
        {header + std::string("\x00\x10\x00\x00\x00", 5) + std::string(16, '\xff'), true},
        {header + std::string("\x00\x00\x00\x00\x01", 5) + std::string(16, '\x01'), false},
    };
    constexpr int ROUNDS = 80;
    for (int round = 0; round < ROUNDS; ++round) {
        for (const Malformed& m : messages) {
            Socket s(host.port());
            ASSERT_TRUE(s.ok());
            ASSERT_TRUE(s.send(m.bytes));
            // The host answers (an error message) or closes: it has seen it.
            // The incomplete one is cut short by closing the connection.
            if (m.complete) {
                EXPECT_TRUE(s.answered(5000)) << round;
            }
        }
    }
    Echo_var echo = host.echo();
    EXPECT_EQ(echo->twice(2), 4);
    EXPECT_EQ(host.child.stop(SIGTERM), 0);
    // The ready line, and at most a few lines beside it.
    const std::string& out = host.child.output();
    int lines = 0;
    for (char ch : out) lines += ch == '\n';
    EXPECT_LE(lines, 4) << out.substr(0, 2000);

    // The host's command line can still raise the level.
    probe::ChildHost loud(
        ARMCTL_BIN_DIR "/comphost", {"--endpoint", "127.0.0.1:0", "-ORBtraceLevel", "10"},
        probe::ChildHost::Start::AwaitReady, probe::ChildHost::Capture::StdoutAndStderr);
    EXPECT_NE(loud.output().find("omniORB: "), std::string::npos) << loud.output();
}

}  // namespace
