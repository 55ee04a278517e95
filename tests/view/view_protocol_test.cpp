// `compctl view` against a running host, driven by the Foxglove WebSocket
// protocol's own client (tests/view/js/protocol_test.js, run with node):
// advertise, subscriptions from two clients, unsubscribe; then everything the
// clients held on the host is released.
#include <gtest/gtest.h>

#include <filesystem>

#include "../common/eventually.h"
#include "../common/host.h"
#include "../common/tool_run.h"

namespace {

const std::string BIN = ARMCTL_BIN_DIR;
const std::string JS = ARMCTL_VIEW_JS;

std::string hostPort(const std::string& url) { return url.substr(url.find("::") + 2); }

TEST(ViewProtocol, foxgloveClientsSubscribeAndUnsubscribe) {
    ASSERT_FALSE(std::string(ARMCTL_NODE).empty())
        << "node was not found when the tree was configured: install Debian's nodejs (./run "
           "test does).";
    ASSERT_TRUE(std::filesystem::exists(JS + "/node_modules/@foxglove/ws-protocol"))
        << JS << "/node_modules is missing: run `npm ci` in tests/view/js (./run test does).";
    probe::ChildHost host(BIN + "/comphost",
                          {"--endpoint", "127.0.0.1:0", "--load", "halmir", "--load", "kelda",
                           "--create", "halmir", "--create", "kelda", "--activate"});
    ASSERT_FALSE(host.url().empty()) << host.output();
    const std::string hp = hostPort(host.url());
    const auto connect =
        probe::runTool(BIN + "/compctl", {"--host", hp, "connect", "halmir0.th", "kelda0.th"});
    ASSERT_EQ(connect.status, 0) << connect.err;

    probe::ChildHost view(BIN + "/compctl", {"view", "--http", "127.0.0.1:0", "--host", hp},
                          probe::ChildHost::Start::Immediately,
                          probe::ChildHost::Capture::StdoutAndStderr);
    ASSERT_TRUE(view.waitFor("ws://", 20)) << view.output();
    const std::string& said = view.output();
    const auto at = said.find("ws://");
    const std::string ws = said.substr(at, said.find(')', at) - at);

    const auto node = probe::runTool(
        ARMCTL_NODE, {JS + "/protocol_test.js", ws, "kelda0.frame", "halmir0.th", "kelda0.jacob"},
        90);
    EXPECT_EQ(node.status, 0) << node.out << node.err;

    // The clients are gone: no subscription of the view is left on the host.
    std::string list;
    EXPECT_TRUE(probe::eventually(
        [&] {
            list = probe::runTool(BIN + "/compctl", {"--host", hp, "list"}).out;
            return list.find("kelda0") != std::string::npos &&
                   list.find("subscription") == std::string::npos;
        },
        10.0))
        << list;
    EXPECT_EQ(view.stop(SIGINT), 0) << view.output();
}

}  // namespace
