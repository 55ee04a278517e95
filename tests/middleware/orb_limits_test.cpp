// A host under a crowd of bad clients: many connections that sent a few
// bytes and then nothing hold neither a thread each nor the good client's
// call, and malformed messages do not flood the host's stderr.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <echo.hh>
#include <string>
#include <vector>

#include "../common/host.h"
#include "../common/orb_environment.h"
#include "../common/proc_state.h"

ARMCTL_ORB_ENVIRONMENT("orb_limits_test")

namespace {

// A socket connected to 127.0.0.1:port, closed when it goes.
class Socket {
  public:
    explicit Socket(int port) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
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

  private:
    int m_fd;
};

struct Host {
    explicit Host(probe::ChildHost::Capture capture = probe::ChildHost::Capture::Stdout)
        : child(ARMCTL_BIN_DIR "/comphost",
                {"--endpoint", "127.0.0.1:0", "--module-dir", ARMCTL_TEST_MODULE_DIR, "--load",
                 "svcprobe", "--create", "svcprobe"},
                probe::ChildHost::Start::AwaitReady, capture) {}
    int port() const { return std::stoi(child.url().substr(child.url().rfind(':') + 1)); }
    // The service, with a time-out so that a call that is never served fails.
    Echo_ptr echo() const {
        CORBA::Object_var obj =
            probe::orb()->string_to_object((child.url() + "/svcprobe0.echo").c_str());
        omniORB::setClientCallTimeout(obj, 20000);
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
        idle.emplace_back(host.port());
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
