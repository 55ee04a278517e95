// The writer runs on the recorder's thread: once its buffers have grown to a
// chunk, a sample costs no heap allocation (a closed chunk costs a few).
#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "recorded.h"
#include "temp_file.h"

namespace recording {
namespace {

TEST(RecordingAllocation, NoAllocationPerSampleOnceWarm) {
    TempFile file("alloc");
    auto sink = openMcapSink(file.path());
    sink->addStream({"kelda0.frame", "TimedDoubleSeq", 12, "corbaloc::h:1"});
    sink->addStream({"sorvat0.count", "TimedLong", 1, "corbaloc::h:1"});
    Sample frame, count;
    frame.values.assign(12, 0.0);
    count.stream = 1;
    count.values = {0};
    const Event dropped{0, "kelda0.frame", "dropped", "2 samples lost between pulls", 2};
    auto writeSteps = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            for (Sample* s : {&frame, &count}) {
                s->seq = static_cast<std::uint64_t>(i);
                s->stampNs = s->receiptNs = 1700000000000000000 + i * 10000000ll;
            }
            for (std::size_t k = 0; k < 12; ++k) frame.values[k] = 0.123456789 * i + double(k);
            count.values[0] = i;
            sink->write(frame);
            sink->write(count);
            if (i % 100 == 0) sink->event(dropped);
        }
    };
    writeSteps(0, 20000);  // several chunks: every buffer at its working size
    const long before = alloc_counter::count().load();
    writeSteps(20000, 40000);
    const long allocations = alloc_counter::count().load() - before;
    sink->close();
    EXPECT_LT(allocations, 40000 / 500) << allocations << " allocations for 40000 samples";
}

}  // namespace
}  // namespace recording
