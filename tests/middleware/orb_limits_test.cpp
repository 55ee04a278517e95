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
    Socket(Socket&& o) noexcept : m_fd(o.m_fd), m_received(std::move(o.m_received)) { o.m_fd = -1; }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket& operator=(Socket&& o) noexcept {
        std::swap(m_fd, o.m_fd);
        std::swap(m_received, o.m_received);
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

    // True once a whole GIOP message of `type` has come within `ms`; other
    // messages before it are skipped.
    bool receivedMessage(char type, int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            while (m_received.size() >= 12) {
                const auto* b = reinterpret_cast<const unsigned char*>(m_received.data());
                const bool little = (b[6] & 1) != 0;
                std::uint32_t size = 0;
                for (int i = 0; i < 4; ++i) size = (size << 8) | b[8 + (little ? 3 - i : i)];
                if (m_received.size() < 12 + size) break;
                const char got = m_received[7];
                m_received.erase(0, 12 + size);
                if (got == type) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0)
                return false;
            char bytes[512];
            const ssize_t n = recv(m_fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (n <= 0) return false;
            m_received.append(bytes, static_cast<std::size_t>(n));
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
    std::string m_received;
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

// A GIOP 1.2 LocateRequest (little-endian) for the object key `key`: a
// complete request any host answers with a LocateReply.
std::string locateRequest(std::uint32_t id, const std::string& key) {
    auto u32 = [](std::uint32_t v) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
        return out;
    };
    // request id, target KeyAddr (a short, then padding to 4), the key
    const std::string body =
        u32(id) + std::string("\0\0\0\0", 4) + u32(static_cast<std::uint32_t>(key.size())) + key;
    return std::string("GIOP\x01\x02\x01\x03", 8) + u32(static_cast<std::uint32_t>(body.size())) +
           body;
}

// What stalled connections sent: part of a header, a whole header whose body
// never comes, or nothing at all.
const struct {
    const char* what;
    std::string bytes;
} STALLS[] = {{"part of a header", std::string("GIOP\x01", 5)},
              {"a header without its body", std::string("GIOP\x01\x02\x01\x00\x40\0\0\0", 12)},
              {"nothing", std::string()}};

// More stalled connections than the host has threads to read them.
constexpr int STALLED_CONNECTIONS = 300;

std::vector<Socket> stallConnections(const Host& host, const std::string& bytes) {
    std::vector<Socket> stalled;
    for (int i = 0; i < STALLED_CONNECTIONS; ++i) {
        stalled.emplace_back(host.port(), crowdAddress(i).c_str());
        EXPECT_TRUE(stalled.back().ok()) << i;
        if (!bytes.empty()) {
            EXPECT_TRUE(stalled.back().send(bytes)) << i;
        }
    }
    return stalled;
}

// With a deadline far longer than the call's time-out, a good client is
// served while the stalled connections are still held: those that sent part
// of a request take no thread a good call needs. Of those, only the ones
// the host is still waiting on stay open: one per connection with a thread
// of its own (up to 64), and a few the pool waits for.
TEST(OrbLimits, AGoodClientIsServedWhileStalledConnectionsAreHeld) {
    for (const auto& stall : STALLS) {
        SCOPED_TRACE(stall.what);
        Host host(probe::ChildHost::Capture::Stdout, {"--request-deadline", "60"});
        ASSERT_FALSE(host.child.url().empty()) << host.child.output();
        std::vector<Socket> stalled = stallConnections(host, stall.bytes);
        Echo_var echo = host.echo(10000);
        EXPECT_EQ(echo->twice(21), 42);
        if (!stall.bytes.empty()) {
            int open = 0;
            for (const Socket& s : stalled) open += s.endedByPeer(0) ? 0 : 1;
            EXPECT_LE(open, 64 + 8);
        }
        EXPECT_EQ(host.child.stop(SIGTERM), 0);
    }
}

// Each connection that sent part of a request is closed by the deadline
// (2 s by default), and so is a silent one the host gave a thread of its own.
TEST(OrbLimits, PartialRequestsAreClosedByTheDeadline) {
    for (const auto& stall : STALLS) {
        SCOPED_TRACE(stall.what);
        Host host;
        ASSERT_FALSE(host.child.url().empty()) << host.child.output();
        std::vector<Socket> stalled = stallConnections(host, stall.bytes);
        // Silent ones are looked at only while each connection has a thread
        // of its own (the first 48 surely, up to 64); beyond, they cost a
        // descriptor, no thread, until the ORB's idle scan.
        const std::size_t looked = stall.bytes.empty() ? 48 : stalled.size();
        for (std::size_t i = 0; i < looked; i += 7) EXPECT_TRUE(stalled[i].endedByPeer(5000)) << i;
        EXPECT_EQ(host.echo(5000)->twice(2), 4);
        EXPECT_EQ(host.child.stop(SIGTERM), 0);
    }
}

// A request that comes in two parts, the body after the header, within the
// deadline, is served; and once a connection has delivered a request it may
// stay quiet for longer than the deadline and is served again.
TEST(OrbLimits, ARequestInPartsAndAQuietConnectionAreServed) {
    Host host(probe::ChildHost::Capture::Stdout, {"--request-deadline", "1"});
    ASSERT_FALSE(host.child.url().empty()) << host.child.output();
    const std::string request = locateRequest(7, "svcprobe0.echo");
    Socket client(host.port());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(client.send(request.substr(0, 5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(client.send(request.substr(5, 10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(client.send(request.substr(15)));
    EXPECT_TRUE(client.answered(2000));
    EXPECT_TRUE(client.receivedMessage(4, 2000));  // LocateReply
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(client.send(locateRequest(8, "svcprobe0.echo")));
    EXPECT_TRUE(client.receivedMessage(4, 2000));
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
            ASSERT_TRUE(
                crowd.back().send(locateRequest(static_cast<std::uint32_t>(i), "svcprobe0.echo")))
                << i;
        }
        // Which ones are refused depends on the order the ORB gets to them;
        // how many does not.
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
        ASSERT_TRUE(again.send(locateRequest(1, "svcprobe0.echo")));
        EXPECT_TRUE(again.receivedMessage(4, 2000));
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
