// The operator's page in headless Chromium (tests/view/js/page_test.js)
// against the closed loop over three host processes, wired by
// tools/demo/loop.wiring, and `compctl view` for the three. The browser part
// checks what the page shows and does; here the stop is checked once more
// with `compctl list` on the hosts. With ARMCTL_SCREENSHOT=FILE (relative to
// the source tree, e.g. docs/view.png) the page is saved as it runs the loop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "../common/host.h"
#include "../common/tool_run.h"

namespace {

const std::string BIN = ARMCTL_BIN_DIR;
const std::string JS = ARMCTL_VIEW_JS;

std::string hostPort(const std::string& url) { return url.substr(url.find("::") + 2); }

// The line `compctl list` prints for `instance`.
std::string listLine(const std::string& host, const std::string& instance) {
    const auto list = probe::runTool(BIN + "/compctl", {"--host", host, "list"});
    const auto at = list.out.find("  " + instance + " (");
    return at == std::string::npos ? list.out + list.err
                                   : list.out.substr(at, list.out.find('\n', at) - at);
}

TEST(ViewPage, showsTheLoopPlotsDrawsStopsAndMarksAKilledHost) {
    ASSERT_FALSE(std::string(ARMCTL_NODE).empty())
        << "node was not found when the tree was configured: install Debian's nodejs.";
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/chromium"))
        << "Debian's chromium is missing (./run test installs it).";
    ASSERT_TRUE(std::filesystem::exists(JS + "/node_modules/puppeteer-core"))
        << JS << "/node_modules is missing: run `npm ci` in tests/view/js (./run test does).";

    std::map<std::string, std::unique_ptr<probe::ChildHost>> hosts;
    hosts["sim"] = std::make_unique<probe::ChildHost>(
        BIN + "/comphost", std::vector<std::string>{"--endpoint", "127.0.0.1:0"});
    hosts["ctrl"] = std::make_unique<probe::ChildHost>(
        BIN + "/briskoComp", std::vector<std::string>{"--endpoint", "127.0.0.1:0"});
    hosts["dls"] = std::make_unique<probe::ChildHost>(
        BIN + "/comphost", std::vector<std::string>{"--endpoint", "127.0.0.1:0"});
    std::map<std::string, std::string> at;
    std::vector<std::string> apply = {"apply", BIN + "/loop.wiring"};
    std::vector<std::string> view = {"view", "--http", "127.0.0.1:0"};
    for (const auto& [name, host] : hosts) {
        ASSERT_FALSE(host->url().empty()) << name << ": " << host->output();
        at[name] = hostPort(host->url());
        apply.insert(apply.end(), {"--host-alias", name + "=" + at[name]});
        view.insert(view.end(), {"--host", at[name]});
    }
    const auto applied = probe::runTool(BIN + "/compctl", apply);
    ASSERT_EQ(applied.status, 0) << applied.out << applied.err;

    probe::ChildHost server(BIN + "/compctl", view, probe::ChildHost::Start::Immediately,
                            probe::ChildHost::Capture::StdoutAndStderr);
    ASSERT_TRUE(server.waitFor("http://", 20)) << server.output();
    const std::string& said = server.output();
    const auto from = said.find("http://");
    const std::string url = said.substr(from, said.find(' ', from) - from);

    std::vector<std::string> args = {
        JS + "/page_test.js", url,       at["sim"],
        at["ctrl"],           at["dls"], std::to_string(hosts["sim"]->pid())};
    if (const char* shot = std::getenv("ARMCTL_SCREENSHOT")) {
        const std::filesystem::path path(shot);
        args.push_back(path.is_absolute()
                           ? path.string()
                           : (std::filesystem::path(ARMCTL_SOURCE_DIR) / path).string());
    }
    const auto browser = probe::runTool(ARMCTL_NODE, args, 120);
    EXPECT_EQ(browser.status, 0) << browser.out << browser.err;

    // The stop as the hosts themselves tell it.
    EXPECT_NE(listLine(at["ctrl"], "brisko0").find(")  inactive"), std::string::npos)
        << listLine(at["ctrl"], "brisko0");
    EXPECT_NE(listLine(at["dls"], "solver0").find(")  inactive"), std::string::npos)
        << listLine(at["dls"], "solver0");
    EXPECT_EQ(server.stop(SIGINT), 0) << server.output();
}

}  // namespace
