// Polls a condition until it holds or a time limit has passed: for what a
// test can observe but not be told of (another thread's or process's state).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace probe {

// Polls `condition` until it holds (true) or `seconds` have passed (false),
// yielding between polls, or sleeping `pause` if one is given (for a
// condition that is costly to look at, or a side effect of polling that
// should not run flat out).
inline bool eventually(const std::function<bool()>& condition, double seconds = 5.0,
                       std::chrono::microseconds pause = std::chrono::microseconds::zero()) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
        else
            std::this_thread::yield();
    }
    return true;
}

}  // namespace probe
