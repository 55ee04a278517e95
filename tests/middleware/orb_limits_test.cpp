// A host under a crowd of bad clients: many connections that sent a few
// bytes and then nothing hold neither a thread each nor the good client's
// call, and malformed messages do not flood the host's stderr.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <echo.hh>
#include <string>
#include <thread>
#include <vector>

#include "../common/eventually.h"
#include "../common/host.h"
#include "../common/orb_environment.h"
#include "../common/proc_state.h"
#include "../common/raw_socket.h"

ARMCTL_ORB_ENVIRONMENT("orb_limits_test")

namespace {

using probe::crowdAddress;
using Socket = probe::RawSocket;
using probe::locateRequest;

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
            // Long before their deadline, all but those the host waits on
            // are closed (the host may still be getting to the last ones).
            int open = 0;
            EXPECT_TRUE(probe::eventually(
                [&] {
                    open = 0;
                    for (const Socket& s : stalled) open += s.endedByPeer(0) ? 0 : 1;
                    return open <= 64 + 8;
                },
                20.0))
                << open << " still open";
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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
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
