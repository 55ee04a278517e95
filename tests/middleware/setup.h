// Set-up shared by the runtime's concurrency tests.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "../common/probe.h"

namespace setup {

// `component` initialised and activated in manual mode (no thread): what the
// tests drive.
template <class T = probe::Probe>
probe::Owned<T> active(T* component = new T()) {
    probe::Owned<T> owned(component);
    RTC::ExecutionOptions manual;
    manual.manual = true;
    EXPECT_EQ(owned->initialize(manual), RTC::RTC_OK);
    EXPECT_EQ(owned->activate(), RTC::RTC_OK);
    return owned;
}

// Runs `body(thread index)` on `n` threads started together.
template <class Body>
void onThreads(int n, Body body) {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            body(t);
        });
    go.store(true);
    for (auto& thread : threads) thread.join();
}

}  // namespace setup
