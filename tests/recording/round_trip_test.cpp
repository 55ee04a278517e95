// A recording written by our sink and read back by our source and summary:
// every value, stamp and sequence number exactly as written, samples in
// receipt order across chunks, the totals the sink counted.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mcap_sink.h"
#include "readable_file.h"
#include "recorded.h"
#include "recording_info.h"
#include "recording_summary.h"
#include "sample_json.h"
#include "temp_file.h"

namespace recording {
namespace {

// A recording is written once through the sink, kept in memory as the expected result, and read
// back along three paths: the source for streams and samples, the summary for counts and totals,
// and the text report. The expected samples are kept in write order, so the sample test sorts them
// by receipt time before it compares. Other tests check the JSON text of a single sample, and
// small recordings of their own: empty, left unclosed, given refused calls, or written over an
// older file.
constexpr std::int64_t T0 = 1700000000000000000;  // 2023-11-14, ns since the epoch

// Any NaN matches any other, since JSON null keeps neither its sign nor its payload; other values
// must agree bit for bit.
bool sameValue(double a, double b) {
    if (std::isnan(a)) return std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;  // also tells 0 from -0
}

// The size check must stop the function before the loop indexes got.values. An ASSERT here ends
// only this helper, so the caller has to look at HasFailure itself.
void expectSameSample(const Sample& want, const Sample& got, std::size_t n) {
    ASSERT_EQ(want.stream, got.stream) << "sample " << n;
    EXPECT_EQ(want.seq, got.seq) << "sample " << n;
    EXPECT_EQ(want.stampNs, got.stampNs) << "sample " << n;
    EXPECT_EQ(want.receiptNs, got.receiptNs) << "sample " << n;
    ASSERT_EQ(want.values.size(), got.values.size()) << "sample " << n;
    for (std::size_t k = 0; k < want.values.size(); ++k)
        EXPECT_TRUE(sameValue(want.values[k], got.values[k]))
            << "sample " << n << " value " << k << ": " << want.values[k] << " came back as "
            << got.values[k];
}

TEST(SampleJson, ReadsAsViewersExpect) {
    Sample s;
    s.seq = 7;
    s.stampNs = 1000000005;
    // JSON has no NaN or infinity: NaN is written as null, and infinity as 1e999, a valid number
    // too large for a double.
    s.values = {0.1, -0.0, std::numeric_limits<double>::quiet_NaN(),
                std::numeric_limits<double>::infinity(), 1e-300};
    std::string json;
    formatSample(s, false, json);
    EXPECT_EQ(
        json,
        R"({"header":{"stamp":{"sec":1,"nsec":5},"seq":7},"data":[0.1,-0,null,1e999,1e-300]})");
    s.values = {5};
    s.stampNs = -1;  // before the epoch: nsec stays within a second
    // The string still holds the first text, so this also shows that formatting replaces it
    // instead of appending. With the flag true the single value stands bare, not in an array.
    formatSample(s, true, json);
    EXPECT_EQ(json, R"({"header":{"stamp":{"sec":-1,"nsec":999999999},"seq":7},"data":5})");
}

// Length 0 means the length varies, so the schema must not state one.
TEST(SampleJson, SchemaStatesTheLengthWhenThereIsOne) {
    EXPECT_NE(sampleSchema("TimedDoubleSeq", 7).find("\"minItems\":7,\"maxItems\":7"),
              std::string::npos);
    EXPECT_EQ(sampleSchema("TimedDoubleSeq", 0).find("minItems"), std::string::npos);
}

struct Written {
    std::vector<Stream> streams;
    std::vector<Sample> samples;  // in the order written
};

// Enough samples for several chunks; receipts of the two sequences stream
// interleave out of write order, so reading by receipt must merge chunks.
Written writeRecording(const std::string& path) {
    Written w;
    // The position in this list is the stream number used in the samples. Length 0 marks the
    // stream whose samples vary in length.
    w.streams = {{"kelda0.frame", "TimedDoubleSeq", 12, "corbaloc::127.0.0.1:2811"},
                 {"halmir0.q", "TimedDoubleSeq", 7, "corbaloc::127.0.0.1:2812"},
                 {"sorvat0.count", "TimedLong", 1, "corbaloc::127.0.0.1:2813"},
                 {"solver0.free", "TimedDoubleSeq", 0, "corbaloc::127.0.0.1:2814"}};
    // Values that a text format easily loses: no plain JSON form, a signed zero, the ends of the
    // double range, and a fraction that needs all its digits.
    const double special[] = {
        std::numeric_limits<double>::quiet_NaN(),  std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),  -0.0,
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(),     1.0 / 3.0};
    auto sink = openMcapSink(path);
    for (const Stream& s : w.streams) sink->addStream(s);
    const int n = 6000;
    for (int i = 0; i < n; ++i) {
        for (std::uint16_t st = 0; st < 4; ++st) {
            Sample s;
            s.stream = st;
            s.seq = 5000000000ull + static_cast<std::uint64_t>(i);  // past 32 bits
            // Adding st keeps stamps within a step 1 ns apart. Receipts are all distinct too, so
            // the expected reading order never depends on how ties are broken.
            s.stampNs = T0 + i * 10000000ll + st;
            // halmir's samples arrive 25 ms late: received before the
            // frames written several steps earlier.
            s.receiptNs = s.stampNs + (st == 1 ? -25000000 : 2000000);
            // The last stream cycles through 0 to 4 values, so empty samples are covered as well.
            const std::size_t len = st == 0 ? 12 : st == 1 ? 7 : st == 2 ? 1 : (i % 5);
            // Every 97th sum i + k takes a special value. As 97 % 8 is 1, successive hits walk
            // through all eight: sum 0 gives NaN, 97 infinity, 194 minus infinity. The count
            // stream gets whole numbers from -3000 to 2999.
            for (std::size_t k = 0; k < len; ++k)
                s.values.push_back(st == 2             ? double(i - 3000)
                                   : (i + k) % 97 == 0 ? special[(i + k) % 8]
                                                       : i * 0.001 + double(k) / 7);
            sink->write(s);
            w.samples.push_back(s);
        }
        // The summary test relies on these events: the drops add up to 3 + 4 = 7, and the silence
        // with its return makes one gap.
        if (i == 1000) sink->event({T0 + i * 10000000ll, "kelda0.frame", "dropped", "3 lost", 3});
        if (i == 1500) sink->event({T0 + i * 10000000ll, "kelda0.frame", "dropped", "4 lost", 4});
        if (i == 2000) sink->event({T0 + i * 10000000ll, "halmir0.q", "host silent", "silent", 0});
        if (i == 2100) sink->event({T0 + i * 10000000ll, "halmir0.q", "host back", "back", 0});
        // An event tied to no stream, with quotes and a line break in its text.
        if (i == 2200) sink->event({T0 + i * 10000000ll, "", "note", "a \"quoted\"\nline", 0});
    }
    sink->close();
    return w;
}

// The recording is written once for the whole suite and shared by its tests, which must therefore
// only read it.
class RoundTrip : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        file = new TempFile("round_trip");
        written = new Written(writeRecording(file->path()));
    }
    static void TearDownTestSuite() {
        // Deleting the TempFile also removes the recording from disk.
        delete written;
        delete file;
    }
    static TempFile* file;
    static Written* written;
};
TempFile* RoundTrip::file = nullptr;
Written* RoundTrip::written = nullptr;

TEST_F(RoundTrip, StreamsComeBackAsAdded) {
    auto source = openMcapSource(file->path());
    ASSERT_EQ(source->streams().size(), written->streams.size());
    for (std::size_t i = 0; i < written->streams.size(); ++i) {
        const Stream& want = written->streams[i];
        const Stream& got = source->streams()[i];
        EXPECT_EQ(want.topic, got.topic);
        EXPECT_EQ(want.type, got.type);
        EXPECT_EQ(want.length, got.length);
        EXPECT_EQ(want.host, got.host);
    }
}

// Halmir's sample of step 3 is received at about 5 ms, after the frame of step 0 at 2 ms but
// before that of step 1 at 12 ms, so write order would fail here.
TEST_F(RoundTrip, SamplesComeBackExactlyInReceiptOrder) {
    std::vector<Sample> want = written->samples;
    std::stable_sort(want.begin(), want.end(),
                     [](const Sample& a, const Sample& b) { return a.receiptNs < b.receiptNs; });
    auto source = openMcapSource(file->path());
    Sample got;
    std::size_t n = 0;
    while (source->next(got)) {
        // Guards want[n] below against a source that returns too many samples.
        ASSERT_LT(n, want.size()) << "more samples than written";
        expectSameSample(want[n], got, n);
        // Stops at the first mismatch; one shifted sample would otherwise report nearly all 24000.
        if (HasFailure()) return;
        ++n;
    }
    EXPECT_EQ(n, want.size());
    EXPECT_FALSE(source->next(got)) << "the end stays the end";
}

TEST_F(RoundTrip, SummaryHoldsCountsAndTotals) {
    const ReadableFile f(file->path());
    const RecordingSummary s = readRecordingSummary(f);
    EXPECT_GT(s.chunks.size(), 3u) << "the test needs several chunks";
    // A chunk may run a little past CHUNK_BYTES before it closes, hence the slack.
    for (const ChunkLocation& c : s.chunks)
        EXPECT_LE(c.uncompressedSize, CHUNK_BYTES + 4096) << "chunks close at about 1 MiB";
    EXPECT_EQ(s.events, 5u);
    ASSERT_TRUE(s.haveTotals);
    EXPECT_LE(s.startNs, s.endNs);
    ASSERT_EQ(s.counts.size(), 4u);
    for (const StreamSummary& c : s.counts) {
        EXPECT_EQ(c.samples, 6000u);
        EXPECT_EQ(c.totals.samples, 6000u);
    }
    EXPECT_EQ(s.counts[0].totals.dropped, 7u);
    EXPECT_EQ(s.counts[0].totals.gaps, 0u);
    EXPECT_EQ(s.counts[1].totals.gaps, 1u);
    EXPECT_EQ(s.counts[1].totals.dropped, 0u);
    // Stream 1 has 1 ns added to its stamps. These are stamps, not receipts, which lie 25 ms
    // earlier.
    EXPECT_EQ(s.counts[1].firstStampNs, T0 + 1);
    EXPECT_EQ(s.counts[1].lastStampNs, T0 + 5999 * 10000000ll + 1);
    EXPECT_GT(s.uncompressedBytes, 3 * s.compressedBytes) << "zstd should pack JSON well";
}

TEST_F(RoundTrip, InfoShowsChannelsRatesDropsAndEvents) {
    const std::string text = describeRecording(file->path());
    EXPECT_NE(text.find("4 channels, 5 events"), std::string::npos) << text;
    // The last step lies 5999 * 10 ms = 59.990 s after the first; the few nanoseconds between
    // streams vanish at this precision.
    EXPECT_NE(text.find("stamps: 2023-11-14 22:13:20.000 UTC to 2023-11-14 22:14:19.990 UTC "
                        "(59.990 s)"),
              std::string::npos)
        << text;
    // topic, type, length, samples, rate, dropped, gaps
    for (const char* row : {"kelda0.frame   TimedDoubleSeq  12      6000      100.0    7        0",
                            "halmir0.q      TimedDoubleSeq  7       6000      100.0    0        1",
                            "sorvat0.count  TimedLong       1       6000",
                            "solver0.free   TimedDoubleSeq  -       6000"})
        EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
}

// A file without streams or samples must still open, and reading it ends at once.
TEST(Recording, EmptyRecordingIsValid) {
    TempFile file("empty_recording");
    openMcapSink(file.path())->close();
    auto source = openMcapSource(file.path());
    EXPECT_TRUE(source->streams().empty());
    Sample s;
    EXPECT_FALSE(source->next(s));
}

TEST(Recording, SinkDestroyedWithoutCloseStillFinishesTheFile) {
    TempFile file("unclosed");
    {
        auto sink = openMcapSink(file.path());
        sink->addStream({"kelda0.frame", "TimedDoubleSeq", 1, ""});
        // The sink goes out of scope right after this write, so its destructor has to finish the
        // file before the source opens it.
        sink->write({0, 1, T0, T0, {2.5}});
    }
    auto source = openMcapSource(file.path());
    Sample s;
    ASSERT_TRUE(source->next(s));
    EXPECT_EQ(s.values, std::vector<double>{2.5});
}

// A repeated topic, an unsupported type, the reserved events topic and a path that cannot be
// opened give runtime_error; writing to a stream never added, or after close, gives logic_error.
TEST(Recording, SinkRefusesWhatItCannotRecord) {
    TempFile file("refusals");
    auto sink = openMcapSink(file.path());
    sink->addStream({"kelda0.frame", "TimedDoubleSeq", 12, ""});
    EXPECT_THROW(sink->addStream({"kelda0.frame", "TimedDoubleSeq", 12, ""}), std::runtime_error);
    EXPECT_THROW(sink->addStream({"kelda0.name", "TimedString", 1, ""}), std::runtime_error);
    EXPECT_THROW(sink->addStream({EVENTS_TOPIC, "TimedLong", 1, ""}), std::runtime_error);
    EXPECT_THROW(sink->write({3, 0, T0, T0, {}}), std::logic_error);
    sink->close();
    EXPECT_THROW(sink->write({0, 0, T0, T0, {}}), std::logic_error);
    EXPECT_THROW(openMcapSink("/nonexistent-folder/x.mcap"), std::runtime_error);
}

// The first round leaves 100 samples, the second adds the same stream but writes none. A count of
// 0 shows nothing of the older file remains.
TEST(Recording, SinkTruncatesAnExistingFile) {
    TempFile file("truncated_by_sink");
    for (int round = 0; round < 2; ++round) {
        auto sink = openMcapSink(file.path());
        sink->addStream({"kelda0.frame", "TimedDoubleSeq", 1, ""});
        if (round == 0)
            for (int i = 0; i < 100; ++i) sink->write({0, 1, T0, T0, {1.0}});
        sink->close();
    }
    const ReadableFile f(file.path());
    EXPECT_EQ(readRecordingSummary(f).counts.at(0).samples, 0u);
}

}  // namespace
}  // namespace recording
