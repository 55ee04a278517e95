// Hosts with keys: only holders of a valid certificate of the system's
// authority reach them, plain TCP is refused, an address other than loopback
// needs keys or --insecure, and a servant learns its caller's name and role.
#include <keys.h>
#include <openssl/ssl.h>
#include <owned_orb.h>
#include <rtc/CallerIdentity.h>
#include <rtc/Tls.h>
#include <stdlib.h>

#include <gtest/gtest.h>
#include <Remote.hh>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "../common/eventually.h"
#include "../common/host.h"
#include "../common/raw_socket.h"
#include "../common/tool_run.h"
#include "host/OrbEndpoint.h"
#include "system_keys.h"

namespace {

using keys_test::SystemKeys;

const std::string BIN = ARMCTL_BIN_DIR;

std::string hostPort(const std::string& url) {
    return url.substr(std::string("corbaloc::").size());
}

TEST(TlsHost, OnlyAValidCertificateOfTheSystemGetsThrough) {
    const SystemKeys keys;
    probe::ChildHost host(BIN + "/comphost",
                          {"--endpoint", "127.0.0.1:0", "--keys", keys.dir(), "--as", "h1"});
    ASSERT_FALSE(host.url().empty()) << host.output();
    EXPECT_NE(host.output().find("(TLS as h1;"), std::string::npos) << host.output();
    const std::string at = hostPort(host.url());

    const struct {
        const char* what;
        std::vector<std::string> keys;
        int status;
    } clients[] = {
        {"operator of the system", {"--keys", keys.dir(), "--as", "op"}, 0},
        {"observer of the system", {"--keys", keys.dir(), "--as", "eye"}, 0},
        {"no certificate: plain TCP", {}, 1},
        {"another system's certificate", {"--keys", keys.otherDir(), "--as", "stranger"}, 1},
        {"an expired certificate", {"--keys", keys.dir(), "--as", "old"}, 1},
    };
    for (const auto& c : clients) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.keys;
        for (const char* word : {"--host", at.c_str(), "--timeout", "3000", "list"})
            args.push_back(word);
        const probe::ToolOutcome run = probe::runTool(BIN + "/compctl", args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        if (c.status == 0) {
            EXPECT_NE(run.out.find("0 components"), std::string::npos) << run.out;
        }
    }
    // The keys from the environment, as from the options.
    ::setenv(RTC::KEYS_ENV, keys.dir().c_str(), 1);
    ::setenv(RTC::AS_ENV, "op", 1);
    const probe::ToolOutcome byEnvironment =
        probe::runTool(BIN + "/compctl", {"--host", at, "list"});
    ::unsetenv(RTC::KEYS_ENV);
    ::unsetenv(RTC::AS_ENV);
    EXPECT_EQ(byEnvironment.status, 0) << byEnvironment.err;
    // The host served the good ones and is still there for more.
    const probe::ToolOutcome last = probe::runTool(
        BIN + "/compctl", {"--keys", keys.dir(), "--as", "op", "--host", at, "shutdown"});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(host.wait(), 0);
}

TEST(TlsHost, AnAddressBeyondLoopbackNeedsKeysOrInsecure) {
    const SystemKeys keys;
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* says;  // in the ready line, or the refusal
        bool starts;
    } cases[] = {
        {"no keys", {}, "refusing to listen on 0.0.0.0 without keys", false},
        {"--insecure", {"--insecure"}, "insecure: plain TCP without keys", true},
        {"keys", {"--keys", keys.dir(), "--as", "h1"}, "TLS as h1", true},
        {"keys without a name", {"--keys", keys.dir()}, "--keys needs --as NAME", false},
        {"keys and --insecure",
         {"--keys", keys.dir(), "--as", "h1", "--insecure"},
         "exclude each other",
         false},
        {"a name without its key", {"--keys", keys.dir(), "--as", "nobody"}, "cannot read", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--endpoint", "0.0.0.0:0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        probe::ChildHost host(BIN + "/comphost", args, probe::ChildHost::Start::AwaitReady,
                              probe::ChildHost::Capture::StdoutAndStderr);
        EXPECT_EQ(!host.url().empty(), c.starts) << host.output();
        EXPECT_NE(host.output().find(c.says), std::string::npos) << host.output();
        if (c.starts)
            EXPECT_EQ(host.stop(), 0);
        else
            EXPECT_EQ(host.wait(), 2);
    }
}

// The first bytes a TLS client sends: its hello, one whole record.
std::string clientHello() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);  // owned by ssl from here
    SSL_connect(ssl);           // wants the server's answer: the hello is in `out`
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(out, &bytes);
    const std::string hello(bytes, static_cast<std::size_t>(std::max(length, 0L)));
    SSL_free(ssl);
    SSL_CTX_free(context);
    return hello;
}

// Peers that start a TLS handshake and stall, more of them than the host has
// threads: part of the first record, or a whole hello and then nothing. An
// operator is still served, and the host stops cleanly with the handshakes
// still open (it used to crash when a thread left a handshake after the ORB
// was gone).
TEST(TlsHost, StalledHandshakesKeepNoOperatorOutAndTheHostStopsCleanly) {
    const SystemKeys keys;
    const struct {
        const char* what;
        std::string bytes;
    } stalls[] = {{"part of the first record", std::string("\x16\x03\x01\x02\x00", 5)},
                  {"a whole hello", clientHello()}};
    for (const auto& stall : stalls) {
        SCOPED_TRACE(stall.what);
        ASSERT_GT(stall.bytes.size(), 4u);
        probe::ChildHost host(BIN + "/comphost",
                              {"--endpoint", "127.0.0.1:0", "--keys", keys.dir(), "--as", "h1"});
        ASSERT_FALSE(host.url().empty()) << host.output();
        const int port = std::stoi(host.url().substr(host.url().rfind(':') + 1));
        std::vector<probe::RawSocket> stalled;
        for (int i = 0; i < 300; ++i) {
            stalled.emplace_back(port, probe::crowdAddress(i).c_str());
            ASSERT_TRUE(stalled.back().ok()) << i;
            ASSERT_TRUE(stalled.back().send(stall.bytes)) << i;
        }
        const probe::ToolOutcome run =
            probe::runTool(BIN + "/compctl", {"--keys", keys.dir(), "--as", "op", "--host",
                                              hostPort(host.url()), "--timeout", "10000", "list"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
    }
}

// The number after `word` on the first line after `anchor` that has it in
// compctl's listing (-1 if none).
long numberAfter(const std::string& listing, const std::string& anchor, const std::string& word) {
    const auto from = listing.find(anchor);
    if (from == std::string::npos) return -1;
    const auto at = listing.find(word, from);
    return at == std::string::npos ? -1 : std::atol(listing.c_str() + at + word.size());
}

TEST(TlsHost, HostsWithKeysSendEachOtherSamplesAHostWithoutKeysCannot) {
    SystemKeys keys;  // h1 and h2 are its hosts
    const std::vector<std::string> op = {"--keys", keys.dir(), "--as", "op"};
    probe::ChildHost sender(BIN + "/comphost",
                            {"--endpoint", "127.0.0.1:0", "--keys", keys.dir(), "--as", "h1",
                             "--load", "halmir", "--create", "halmir", "--activate"});
    probe::ChildHost receiver(BIN + "/comphost",
                              {"--endpoint", "127.0.0.1:0", "--keys", keys.dir(), "--as", "h2",
                               "--load", "kelda", "--create", "kelda"});
    probe::ChildHost plain(BIN + "/comphost", {"--endpoint", "127.0.0.1:0", "--load", "halmir",
                                               "--create", "halmir", "--activate"});
    for (const auto* host : {&sender, &receiver, &plain})
        ASSERT_FALSE(host->url().empty()) << host->output();
    auto compctl = [&](const std::vector<std::string>& tls, const probe::ChildHost& host,
                       std::vector<std::string> words) {
        std::vector<std::string> args = tls;
        args.insert(args.end(), {"--host", hostPort(host.url())});
        args.insert(args.end(), words.begin(), words.end());
        return probe::runTool(BIN + "/compctl", args);
    };
    auto acceptedByKelda = [&] {
        return numberAfter(compctl(op, receiver, {"list"}).out, "in  th", "accepted ");
    };
    const std::string into = hostPort(receiver.url()) + "/kelda0.th";

    // Sender and receiver each run with their own key: samples flow.
    const auto linked = compctl(op, sender, {"connect", "halmir0.th", into});
    ASSERT_EQ(linked.status, 0) << linked.err;
    EXPECT_TRUE(probe::eventually([&] { return acceptedByKelda() > 5; }, 10));
    const std::string sent = compctl(op, sender, {"list"}).out;
    EXPECT_EQ(numberAfter(sent, "-> ", "failed "), 0) << sent;

    // A host without keys speaks plain TCP, which the receiver does not
    // listen on: its connection is refused with a sentence, and none is left.
    const long before = acceptedByKelda();
    const auto refused = compctl({}, plain, {"connect", "halmir0.th", into});
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_EQ(
        refused.err.rfind(
            "compctl: cannot connect halmir0.th to corbaloc::" + into + ": the peer failed: ", 0),
        0u)
        << refused.err;
    EXPECT_EQ(compctl({}, plain, {"list"}).out.find("-> "), std::string::npos);
    const auto unlinked = compctl(op, sender, {"disconnect", "halmir0.th", into});
    ASSERT_EQ(unlinked.status, 0) << unlinked.err;
    const long after = acceptedByKelda();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(acceptedByKelda(), after);  // nothing from the plain host
    EXPECT_GE(after, before);
}

// A servant that answers with its caller's identity.
class WhoCalls : public POA_RTC::Versioned {
  public:
    char* interface_id() override {
        const RTC::CallerIdentity caller = RTC::callerIdentity();
        const std::string text = std::string(caller.remote ? "remote" : "local") + " " +
                                 (caller.verified ? "verified" : "unverified") + " " + caller.name +
                                 " " + caller.role;
        return CORBA::string_dup(text.c_str());
    }
};

// Serves WhoCalls under the key "who" in a child process with `tls` keys (or
// plain TCP), printing "port N" once it listens.
int serveWhoCalls(const RTC::TlsKeys& tls) {
    if (!tls.empty()) RTC::useTlsKeys(tls);
    RTC::detail::OrbEndpoint endpoint;
    endpoint.open("who", {}, "127.0.0.1", 0, !tls.empty());
    WhoCalls servant;
    endpoint.offer("who", &servant);
    std::printf("port %d\n", endpoint.port());
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::string askWho(CORBA::ORB_ptr orb, int port) {
    CORBA::Object_var object = orb->string_to_object(
        RTC::transportUrl("corbaloc::127.0.0.1:" + std::to_string(port) + "/who").c_str());
    RTC::Versioned_var who = RTC::Versioned::_unchecked_narrow(object);
    omniORB::setClientCallTimeout(who, 3000);
    CORBA::String_var text = who->interface_id();
    return text.in();
}

int portOf(probe::Spawned& server) {
    for (int i = 0; i < 100; ++i) {
        const auto at = server.out().find("port ");
        if (at != std::string::npos && server.out().find('\n', at) != std::string::npos)
            return std::atoi(server.out().c_str() + at + 5);
        if (server.read(100) < 0) break;
    }
    return -1;
}

TEST(CallerIdentity, AServantLearnsItsVerifiedCallersNameAndRole) {
    const SystemKeys keys;
    probe::Spawned server(
        [&] {
            return serveWhoCalls({keys.dir(), "h1"});
        },
        probe::Spawned::Read::Stdout);
    const int port = portOf(server);
    ASSERT_GT(port, 0) << server.out();
    // This process is the operator op; several calls at once on several
    // threads each see their own caller.
    RTC::useTlsKeys({keys.dir(), "op"});
    const compctl::OwnedOrb orb;
    std::vector<std::string> answers(4);
    std::vector<std::thread> callers;
    for (auto& answer : answers) callers.emplace_back([&] { answer = askWho(orb.get(), port); });
    for (auto& t : callers) t.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, "remote verified op operator");
    // Outside any servant call there is no caller.
    const RTC::CallerIdentity none = RTC::callerIdentity();
    EXPECT_FALSE(none.remote);
    EXPECT_FALSE(none.verified);
}

TEST(CallerIdentity, APlainConnectionHasNoVerifiedCaller) {
    probe::Spawned server([] { return serveWhoCalls({}); }, probe::Spawned::Read::Stdout);
    const int port = portOf(server);
    ASSERT_GT(port, 0) << server.out();
    const compctl::OwnedOrb orb;
    EXPECT_EQ(askWho(orb.get(), port), "remote unverified  ");
}

}  // namespace
