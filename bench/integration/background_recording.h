// A recording of every out-port of the loop's hosts while the benchmark
// measures (loop_latency_bench --record): compctl's recorder on a thread of
// this process, into a sink that only counts, so the figures show what
// pulling costs the loop and the recorder's own CPU, not a file's.
#pragma once

#include <omniORB4/CORBA.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "record.h"

class BackgroundRecording {
  public:
    // Starts recording every out-port of `hosts` ("H:P"); returns once the
    // plan is made (the pulls start on their threads).
    BackgroundRecording(CORBA::ORB_ptr orb, const std::vector<std::string>& hosts);
    ~BackgroundRecording();
    BackgroundRecording(const BackgroundRecording&) = delete;
    BackgroundRecording& operator=(const BackgroundRecording&) = delete;

    // CPU time (user and system) of the threads this process started since
    // the recording began, which are the recorder's (its writer and one
    // pull thread per host), so far.
    double cpuSeconds() const;
    double wallSeconds() const;
    // Ends the recording and returns its totals.
    compctl::RecordTotals stop();

  private:
    std::set<std::string> m_threadsBefore;
    std::chrono::steady_clock::time_point m_start;
    std::atomic<bool> m_stop{false};
    compctl::RecordTotals m_totals;
    std::thread m_thread;
};
