// armsoak: long runs that look for leaks, lost samples and lost connections
// (see checks.h). Run by hand (`./run soak [--quick]`), not by the test suite:
// the full run takes about twelve minutes and needs the machine to itself.
//   armsoak [--quick] [--check N]...
// Exit 0 if every check passed.
#include <rtc/RTC.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "checks.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: armsoak [--quick] [--check 1|2|3|4]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    soak::SoakOptions options;
    std::set<int> only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            options.quick = true;
        } else if (std::strcmp(argv[i], "--check") == 0 && i + 1 < argc) {
            const int n = std::atoi(argv[++i]);
            if (n < 1 || n > 4) return usage();
            only.insert(n);
        } else {
            return usage();
        }
    }

    // This process publishes to peers of its own (checks 2 and 3).
    std::vector<std::string> args = {"armsoak", "--endpoint", "127.0.0.1:0"};
    std::vector<char*> argv2;
    for (auto& a : args) argv2.push_back(&a[0]);
    RTC::Manager* manager = RTC::Manager::init(static_cast<int>(argv2.size()), argv2.data());
    manager->runManager(true);

    bool (*const checks[])(const soak::SoakOptions&) = {soak::floodInPorts, soak::floodSlowPeer,
                                                        soak::restartPeer, soak::runLoop};
    int failed = 0, ran = 0;
    for (int n = 1; n <= 4; ++n) {
        if (!only.empty() && !only.count(n)) continue;
        ++ran;
        if (!checks[n - 1](options)) ++failed;
    }
    std::printf("armsoak: %d of %d checks passed\n", ran - failed, ran);
    manager->shutdown();
    return failed == 0 ? 0 : 1;
}
