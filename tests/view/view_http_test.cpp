// Who may use the view server: the guard's rules over a table of requests,
// then a server in this process answering raw HTTP requests: the served page
// carries the token, the state endpoint answers, and an action is refused
// without the token, from another origin, under another host name or by
// GET, and done when all is right.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "owned_orb.h"
#include "request_guard.h"
#include "view_server.h"

namespace fs = std::filesystem;

namespace {

// A row gives the address the guard is built for, the facts of one request and two separate
// verdicts. They are separate because a request may pass the host check and still be refused as an
// action: the GET row expects true, then false. A refused host goes with a refused action
// throughout the table.
struct GuardCase {
    const char* what;
    const char* listening;
    view::RequestFacts request;
    bool hostAllowed;
    bool actionAllowed;
};

TEST(RequestGuard, judgesHostOriginMethodAndToken) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    // Host and origin name the same address as the listening one, so a row that starts from them
    // and changes one fact ties its refusal to that fact.
    const std::string ok = "127.0.0.1:8080", origin = "http://127.0.0.1:8080";
    // The request's facts stand in the order method, host, origin, token. std::nullopt is an
    // absent header, which is a different case from an empty one. The wrong token drops the first
    // digit and appends a 0, so it keeps the right length of 32 and only its content can give it
    // away. In the rows with another host name, Host and Origin agree with each other, so
    // comparing the two would not be enough to refuse them.
    const GuardCase cases[] = {
        {"all right", "127.0.0.1:8080", {"POST", ok, origin, token}, true, true},
        {"localhost",
         "127.0.0.1:8080",
         {"POST", "localhost:8080", "http://localhost:8080", token},
         true,
         true},
        {"no token", "127.0.0.1:8080", {"POST", ok, origin, std::nullopt}, true, false},
        {"wrong token", "127.0.0.1:8080", {"POST", ok, origin, token.substr(1) + "0"}, true, false},
        {"short token", "127.0.0.1:8080", {"POST", ok, origin, token.substr(1)}, true, false},
        {"empty token", "127.0.0.1:8080", {"POST", ok, origin, ""}, true, false},
        {"other origin", "127.0.0.1:8080", {"POST", ok, "http://evil.example", token}, true, false},
        {"origin other port",
         "127.0.0.1:8080",
         {"POST", ok, "http://127.0.0.1:9090", token},
         true,
         false},
        {"no origin", "127.0.0.1:8080", {"POST", ok, std::nullopt, token}, true, false},
        {"null origin", "127.0.0.1:8080", {"POST", ok, "null", token}, true, false},
        {"GET", "127.0.0.1:8080", {"GET", ok, origin, token}, true, false},
        {"rebound name",
         "127.0.0.1:8080",
         {"POST", "evil.example:8080", "http://evil.example:8080", token},
         false,
         false},
        {"other port",
         "127.0.0.1:8080",
         {"POST", "127.0.0.1:9090", "http://127.0.0.1:9090", token},
         false,
         false},
        {"no host", "127.0.0.1:8080", {"POST", std::nullopt, origin, token}, false, false},
        {"wildcard, numeric",
         "0.0.0.0:8080",
         {"POST", "10.1.2.3:8080", "http://10.1.2.3:8080", token},
         true,
         true},
        {"wildcard, name",
         "0.0.0.0:8080",
         {"POST", "evil.example:8080", "http://evil.example:8080", token},
         false,
         false},
        {"other address",
         "10.1.2.3:8080",
         {"POST", "localhost:8080", "http://localhost:8080", token},
         false,
         false},
    };
    for (const auto& c : cases) {
        // The listening address differs between rows, so each row needs its own guard.
        const view::RequestGuard guard(c.listening, token);
        // An empty string from the guard means allowed; otherwise the string is the reason for
        // refusing.
        EXPECT_EQ(guard.refuseHost(c.request).empty(), c.hostAllowed) << c.what;
        const std::string refused = guard.refuseAction(c.request);
        EXPECT_EQ(refused.empty(), c.actionAllowed) << c.what << ": " << refused;
        if (!refused.empty()) {
            // rfind with position 0 matches only at the start of the text, so this checks a
            // prefix.
            EXPECT_EQ(refused.rfind("Refused: ", 0), 0u) << refused;
        }
    }
}

TEST(RequestGuard, tokensAreRandomHex) {
    const std::string a = view::newToken(), b = view::newToken();
    EXPECT_EQ(a.size(), 32u);
    // Only lowercase hex digits pass; npos means that no other character was found.
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    EXPECT_NE(a, b);
}

struct Response {
    // Stays 0 when no connection or no HTTP/1.1 status line came back, so a failed exchange cannot
    // be mistaken for an expected 200 or 403.
    int status = 0;
    std::string body;
};

// One HTTP/1.1 request over a new connection to 127.0.0.1:port.
Response request(int port, const std::string& head, const std::string& body = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Response response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return response;
    }
    // The head must end each of its header lines with CRLF and leave out the blank line, which is
    // added here. Connection: close asks the server to end the stream after its answer, and the
    // reading loop below depends on that to finish.
    std::string text = head + "Content-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n" + body;
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string all;
    char buffer[4096];
    ssize_t n;
    // One recv may return just a part of the answer, so the pieces are collected until the peer
    // closes (0) or an error occurs (negative).
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        all.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    // "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 403 Forbidden" the three characters from
    // index 9 are the status.
    if (all.rfind("HTTP/1.1 ", 0) == 0) response.status = std::stoi(all.substr(9, 3));
    const auto end = all.find("\r\n\r\n");
    // The first blank line ends the headers; 4 is the length of its two CRLFs. The body is kept as
    // received.
    if (end != std::string::npos) response.body = all.substr(end + 4);
    return response;
}

// Gives each test its own server in this process, with its own folder, port and token page.
class ViewHttp : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/view_http_XXXXXX";
        root = ::mkdtemp(pattern);
        // The temporary stream closes at the end of this statement, so the page is completely
        // written before the server starts. pageToken later reads what the server puts in the
        // placeholder's position.
        std::ofstream(root / "index.html") << "<meta name=\"token\" content=\"__ARMCTL_TOKEN__\">";
        view::ViewOptions options;
        // Port 0 lets the system pick a free port, so tests running side by side do not collide;
        // the real number is read back from the server below.
        options.http = "127.0.0.1:0";
        options.root = root.string();
        server = std::make_unique<view::ViewServer>(orb.get(), options, errors);
        port = server->port();
        host = "127.0.0.1:" + std::to_string(port);
    }
    void TearDown() override {
        // The server goes first, so that it no longer runs when the folder it serves from is
        // removed.
        server.reset();
        fs::remove_all(root);
    }

    // The token as the served page carries it.
    std::string pageToken() {
        const Response page = request(port, "GET / HTTP/1.1\r\nHost: " + host + "\r\n");
        // 9 is the length of content=" and moves the position to the token's first character; the
        // token then runs to the next quote.
        const auto at = page.body.find("content=\"") + 9;
        return page.body.substr(at, page.body.find('"', at) - at);
    }

    Response action(const std::string& hostHeader, const std::string& origin,
                    const std::string& token, const std::string& method = "POST") {
        std::string head = method + " /api/action HTTP/1.1\r\nHost: " + hostHeader + "\r\n";
        // An empty origin or token leaves the header out altogether instead of sending it without
        // a value.
        if (!origin.empty()) head += "Origin: " + origin + "\r\n";
        if (!token.empty()) head += "X-Armctl-Token: " + token + "\r\n";
        return request(port, head, R"({"action":"stop"})");
    }

    // The orb and the error stream are declared before the server that uses them, so they are
    // destroyed after it.
    compctl::OwnedOrb orb;
    std::ostringstream errors;
    fs::path root;
    std::unique_ptr<view::ViewServer> server;
    int port = 0;
    std::string host;
};

TEST_F(ViewHttp, servesThePageWithItsTokenAndTheState) {
    const std::string token = pageToken();
    EXPECT_EQ(token.size(), 32u) << token;
    const Response graph = request(port, "GET /api/graph HTTP/1.1\r\nHost: " + host + "\r\n");
    // An assertion, because parsing a body that is not JSON would throw and hide the status.
    ASSERT_EQ(graph.status, 200) << graph.body;
    const auto json = nlohmann::json::parse(graph.body);
    EXPECT_TRUE(json["hosts"].is_array());
    EXPECT_TRUE(json["references"].is_array());
    // A page reached under another name (DNS rebinding) gets nothing, not even the token.
    for (const char* path : {"/", "/api/graph"}) {
        const Response rebound =
            request(port, std::string("GET ") + path +
                              " HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n");
        EXPECT_EQ(rebound.status, 403) << path;
        EXPECT_EQ(rebound.body.find(token), std::string::npos) << path;
    }
}

TEST_F(ViewHttp, refusesActionsWithoutTokenOriginOrHost) {
    const std::string token = pageToken();
    const std::string origin = "http://" + host;
    const std::string evil = "evil.example:" + std::to_string(port);
    EXPECT_EQ(action(host, origin, "").status, 403);
    std::string wrong = token;  // one character changed, whatever it was
    // An 'a' becomes 'b' and anything else becomes 'a', so the result differs from the token for
    // every first digit and is still hex of the same length.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    EXPECT_EQ(action(host, origin, wrong).status, 403);
    EXPECT_EQ(action(host, "http://evil.example", token).status, 403);
    EXPECT_EQ(action(host, "", token).status, 403);
    // Host and Origin agree here, so the refusal has to come from the host name itself.
    EXPECT_EQ(action(evil, "http://" + evil, token).status, 403);
    EXPECT_EQ(action(host, origin, token, "GET").status, 403);
    const Response refused = action(host, origin, "");
    EXPECT_EQ(refused.body, "Refused: the request does not carry this server's token.\n");

    // The same call with every fact right succeeds, which shows that the refusals above come from
    // the one fact changed in each.
    const Response done = action(host, origin, token);
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_TRUE(nlohmann::json::parse(done.body)["ok"].get<bool>()) << done.body;
    // Host, origin and token are right, so the request gets past the guard and is answered 400 for
    // what it asks, not 403.
    const Response bad =
        request(port,
                "POST /api/action HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
                    "\r\nX-Armctl-Token: " + token + "\r\n",
                R"({"action":"activate","host":"10.9.9.9:1","component":"a"})");
    EXPECT_EQ(bad.status, 400) << bad.body;
}

}  // namespace
