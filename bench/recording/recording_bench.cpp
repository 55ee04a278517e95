// Recording files: how fast the writer takes samples (7 values: joint
// angles, 12: a frame) on the recorder's thread, and how long `info` and
// opening a recording take on a file of 1 GB, which they read only the
// summary of. The large file is written once into /tmp and removed at the
// end; ARMCTL_RECORDING_BENCH_MB sets another size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recorded.h"
#include "recording_info.h"
#include "recording_summary.h"

namespace {

// Made-up stamps in nanoseconds: sample i gets T0 + i * STEP, so recorded time advances evenly
// however fast the loop writes.
constexpr std::int64_t T0 = 1700000000000000000;
constexpr std::int64_t STEP = 10000000;  // 100 Hz

// Samples as the loop makes them: smooth motion in full-precision doubles.
std::vector<recording::Sample> loopSamples(std::size_t length, std::size_t count) {
    // Only the values are filled here; callers set sequence numbers and stamps just before each
    // write.
    std::vector<recording::Sample> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i].values.resize(length);
        // The index k shifts the phase, so the values of one sample differ. The small cosine jumps
        // from sample to sample, which keeps the low digits from following the smooth sine.
        for (std::size_t k = 0; k < length; ++k)
            samples[i].values[k] = 0.8 * std::sin(0.003 * double(i) + double(k)) +
                                   1e-6 * std::cos(1.7 * double(i * (k + 1)));
    }
    return samples;
}

// The process id keeps concurrent runs apart, while the same name gives the same path throughout
// one process; main relies on that to find the large file.
std::string tmpPath(const char* name) {
    return "/tmp/" + std::string(name) + "_" + std::to_string(::getpid()) + ".mcap";
}

void BM_WriteSamples(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    auto samples = loopSamples(length, 4096);
    const std::string path = tmpPath("recording_bench_write");
    auto sink = recording::openMcapSink(path);
    sink->addStream({"inst0.out", "TimedDoubleSeq", length, "corbaloc::127.0.0.1:2810"});
    std::int64_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index (4096 gives 0, 4097 gives 1), so it needs a power-of-two count.
        // Values repeat, but sequence numbers and stamps keep rising.
        recording::Sample& s = samples[static_cast<std::size_t>(i) & 4095];
        s.seq = static_cast<std::uint64_t>(i);
        s.stampNs = T0 + i * STEP;
        s.receiptNs = s.stampNs + 1000000;
        sink->write(s);
        ++i;
    }
    // Closing happens after the timed loop, so its cost is not in the time per sample.
    sink->close();
    state.SetItemsProcessed(i);
    state.SetBytesProcessed(static_cast<std::int64_t>(sink->bytes()));
    state.counters["file_bytes_per_sample"] = double(sink->bytes()) / double(i);
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteSamples)->Arg(7)->Arg(12)->Unit(benchmark::kNanosecond);

// The large recording: a 7- and a 12-value stream and a TimedLong at 100 Hz.
const std::string& largeFile() {
    // Built on the first call, by whichever benchmark asks first and before its timed loop; later
    // calls only return the path.
    static const std::string path = [] {
        const char* mb = std::getenv("ARMCTL_RECORDING_BENCH_MB");
        // Megabytes of 1,000,000 bytes: unset gives 1000 * 1000000 = 1e9. Text that is not a
        // number parses as 0, and then no samples are written.
        const std::uint64_t target = (mb ? std::strtoull(mb, nullptr, 10) : 1000) * 1000000ull;
        const std::string p = tmpPath("recording_bench_large");
        auto q = loopSamples(7, 4096), frame = loopSamples(12, 4096);
        auto sink = recording::openMcapSink(p);
        // The order of these calls matches the stream numbers set on the samples below: q is 0,
        // frame 1, count 2.
        sink->addStream({"halmir0.q", "TimedDoubleSeq", 7, "corbaloc::127.0.0.1:2811"});
        sink->addStream({"kelda0.frame", "TimedDoubleSeq", 12, "corbaloc::127.0.0.1:2812"});
        sink->addStream({"sorvat0.count", "TimedLong", 1, "corbaloc::127.0.0.1:2813"});
        recording::Sample count;
        count.stream = 2;
        count.values = {0};
        // The size is checked once per round of three samples, so all streams end up with the same
        // number of samples.
        for (std::int64_t i = 0; sink->bytes() < target; ++i) {
            for (recording::Sample* s : {&q[i & 4095], &frame[i & 4095], &count}) {
                s->seq = static_cast<std::uint64_t>(i);
                s->stampNs = T0 + i * STEP;
                s->receiptNs = s->stampNs + 1000000;
            }
            q[i & 4095].stream = 0;
            frame[i & 4095].stream = 1;
            count.values[0] = double(i);
            sink->write(q[i & 4095]);
            sink->write(frame[i & 4095]);
            sink->write(count);
            // One event at i = 0 and then every 100000 rounds, which is 1000 s of recorded time.
            if (i % 100000 == 0) sink->event({T0 + i * STEP, "halmir0.q", "dropped", "lost", 1});
        }
        sink->close();
        return p;
    }();
    return path;
}

void BM_InfoOfLargeFile(benchmark::State& state) {
    const std::string& path = largeFile();
    std::size_t chars = 0;
    for (auto _ : state) chars += recording::describeRecording(path).size();
    benchmark::DoNotOptimize(chars);
    // The summary is read once more, outside the timing, just for the counters.
    const recording::ReadableFile file(path);
    const recording::RecordingSummary s = recording::readRecordingSummary(file);
    state.counters["file_mb"] = double(s.fileSize) / 1e6;
    state.counters["compression_ratio"] = double(s.uncompressedBytes) / double(s.compressedBytes);
}
BENCHMARK(BM_InfoOfLargeFile)->Unit(benchmark::kMillisecond);

void BM_OpenSourceOfLargeFile(benchmark::State& state) {
    const std::string& path = largeFile();
    // The source is destroyed at the end of each iteration, so the time covers closing as well as
    // opening.
    for (auto _ : state) {
        auto source = recording::openMcapSource(path);
        benchmark::DoNotOptimize(source->streams().size());
    }
}
BENCHMARK(BM_OpenSourceOfLargeFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The path is worked out again because calling largeFile() would write the file if no
    // benchmark had needed it; removing a file that does not exist merely fails, and the result is
    // ignored.
    std::remove(tmpPath("recording_bench_large").c_str());
    return 0;
}
