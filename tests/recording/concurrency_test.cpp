// The sink taken by several threads at once: samples of each stream arrive
// whole and in each writer's order, while another thread reads the progress.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "readable_file.h"
#include "recorded.h"
#include "recording_summary.h"
#include "temp_file.h"

namespace recording {
namespace {

TEST(RecordingConcurrency, WritersOnSeveralThreadsKeepEveryStreamWhole) {
    TempFile file("threads");
    constexpr int WRITERS = 4;
    constexpr std::uint64_t PER_WRITER = 5000;
    auto sink = openMcapSink(file.path());
    std::vector<std::uint16_t> streams;
    for (int w = 0; w < WRITERS; ++w)
        streams.push_back(sink->addStream(
            {"inst" + std::to_string(w) + ".out", "TimedDoubleSeq", 7, "corbaloc::h:1"}));

    std::atomic<bool> done{false};
    std::thread progress([&] {
        std::uint64_t last = 0;
        while (!done.load()) {
            const std::uint64_t now = sink->bytes();
            EXPECT_GE(now, last);
            last = now;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w)
        writers.emplace_back([&, w] {
            Sample s;
            s.stream = streams[w];
            // Each writer fills its samples with its own index, so a sample that mixes two streams
            // fails the comparison of values below.
            s.values.assign(7, double(w));
            for (std::uint64_t i = 0; i < PER_WRITER; ++i) {
                s.seq = i;
                s.stampNs = s.receiptNs = 1700000000000000000 + static_cast<std::int64_t>(i);
                sink->write(s);
                // True for i = 0, 1000, 2000, 3000 and 4000: 5 events per writer, 20 in all, the
                // count expected from the summary.
                if (i % 1000 == 0) sink->event({s.receiptNs, s.seq ? "" : "x", "dropped", "", 1});
            }
        });
    for (auto& t : writers) t.join();
    sink->close();
    // Set only after close(), so the progress thread can also read bytes() while the sink is
    // closing and must not see it fall.
    done = true;
    progress.join();

    auto source = openMcapSource(file.path());
    std::vector<std::uint64_t> nextSeq(WRITERS, 0);
    Sample s;
    while (source->next(s)) {
        // Fatal, because the stream number indexes nextSeq right after.
        ASSERT_LT(s.stream, WRITERS);
        EXPECT_EQ(s.seq, nextSeq[s.stream]) << "stream " << s.stream;
        // Goes on from the number just read, so one gap is reported once: 5 after 3 fails against
        // 4, and 6 is expected next.
        nextSeq[s.stream] = s.seq + 1;
        ASSERT_EQ(s.values, std::vector<double>(7, double(s.stream)));
    }
    // Catches samples missing at a stream's end, which leave no gap for the loop above to notice.
    for (int w = 0; w < WRITERS; ++w) EXPECT_EQ(nextSeq[w], PER_WRITER);
    const ReadableFile f(file.path());
    EXPECT_EQ(readRecordingSummary(f).events, WRITERS * PER_WRITER / 1000);
}

}  // namespace
}  // namespace recording
