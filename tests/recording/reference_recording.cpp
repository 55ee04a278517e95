// Writes the recording that js/check_recording.mjs reads with the MCAP reader
// viewers use; the script computes the same values and compares them exactly.
//   write_reference_recording FILE
#include <cstdio>
#include <exception>

#include "recorded.h"

// Writes 6000 steps of three streams through the sink, one sample per stream in each step, with
// three events placed between steps, then closes the file. Each value is a plain function of the
// step and the element index, so a reader can recompute it. The exit status is 2 for wrong usage,
// 1 for an exception and 0 once the file is closed.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_reference_recording FILE\n");
        return 2;
    }
    try {
        constexpr std::int64_t T0 = 1700000000000000000;
        constexpr std::int64_t STEP = 10000000;  // 100 Hz
        constexpr int N = 6000;
        auto sink = recording::openMcapSink(argv[1]);
        // The order of these calls gives the stream numbers 0, 1 and 2 used below.
        sink->addStream({"kelda0.frame", "TimedDoubleSeq", 12, "corbaloc::127.0.0.1:2811"});
        sink->addStream({"halmir0.q", "TimedDoubleSeq", 7, "corbaloc::127.0.0.1:2812"});
        sink->addStream({"sorvat0.count", "TimedLong", 1, "corbaloc::127.0.0.1:2813"});
        recording::Sample s;
        for (int i = 0; i < N; ++i) {
            for (std::uint16_t stream = 0; stream < 3; ++stream) {
                s.stream = stream;
                s.seq = 5000000000ull + static_cast<std::uint64_t>(i);
                s.stampNs = T0 + i * STEP;
                s.receiptNs = s.stampNs + 2000000;
                // One sample object serves all streams, so without the clear a stream would also
                // carry the values of the one before.
                s.values.clear();
                if (stream == 0)
                    for (int k = 0; k < 12; ++k) s.values.push_back(i * 0.001 + k / 7.0);
                if (stream == 1)
                    for (int k = 0; k < 7; ++k) s.values.push_back((i + k) / 3.0);
                if (stream == 2) s.values.push_back(i);
                sink->write(s);
            }
            if (i == 1000) sink->event({T0 + i * STEP, "kelda0.frame", "dropped", "3 lost", 3});
            if (i == 2000) sink->event({T0 + i * STEP, "halmir0.q", "host silent", "no answer", 0});
            if (i == 2100) sink->event({T0 + i * STEP, "halmir0.q", "host back", "answers", 0});
        }
        sink->close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_reference_recording: %s\n", e.what());
        return 1;
    }
    return 0;
}
