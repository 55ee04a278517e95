// Runs a scenario that could deadlock or run away on a thread of its own and
// ends the test program if it has not finished within the time allowed, so a
// hang fails in seconds instead of at the test runner's time-out.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace within {

inline void finishOrAbort(const char* what, const std::function<void()>& scenario,
                          std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::packaged_task<void()> task(scenario);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s: not finished after %lld s (deadlock or runaway)\n", what,
                     static_cast<long long>(limit.count()));
        std::abort();
    }
    runner.join();
    done.get();  // rethrows what the scenario raised
}

}  // namespace within
