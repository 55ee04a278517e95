// Files that are not whole recordings of ports: each is refused with one
// sentence that names the file and says what is wrong with it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mcap_format.h"
#include "readable_file.h"
#include "recorded.h"
#include "recording_info.h"
#include "recording_summary.h"
#include "temp_file.h"

namespace recording {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream-buffer iterators take every byte, whitespace included; a file that cannot be opened
    // gives an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const Bytes& bytes) {
    // Truncating matters because the tests rewrite one path: a shorter case must not keep the tail
    // of a longer one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A good recording of two chunks, and where its parts lie.
struct Good {
    Bytes bytes;
    RecordingSummary summary;
    std::uint64_t summaryStart = 0;
};

// Built once, on first use, and shared by the tests, which damage copies of its bytes. The offsets
// in its summary therefore also locate the parts of a flipped copy.
const Good& good() {
    static const Good g = [] {
        TempFile file("good");
        {
            auto sink = openMcapSink(file.path());
            sink->addStream({"kelda0.frame", "TimedDoubleSeq", 12, "corbaloc::h:1"});
            Sample s;
            s.values.assign(12, 0.0);
            // 6000 samples of 12 doubles are 576000 bytes of values, meant to fill more than one
            // chunk: the tests ask for chunks.at(1), which throws if there is no second one.
            for (int i = 0; i < 6000; ++i) {
                s.seq = static_cast<std::uint64_t>(i);
                s.stampNs = s.receiptNs = 1700000000000000000 + i * 1000000ll;
                for (std::size_t k = 0; k < 12; ++k) s.values[k] = i * 0.001 + double(k) / 7;
                sink->write(s);
            }
            sink->close();
        }
        Good g;
        g.bytes = readAll(file.path());
        const ReadableFile f(file.path());
        g.summary = readRecordingSummary(f);
        // The file ends with a footer body of 20 bytes (two 64-bit offsets and a 32-bit CRC) and 8
        // bytes of magic, so the summary's offset is stored 28 bytes before the end.
        g.summaryStart = mcap::loadU64(&g.bytes[g.bytes.size() - 8 - 20]);
        return g;
    }();
    return g;
}

Bytes cut(std::size_t size) { return Bytes(good().bytes.begin(), good().bytes.begin() + size); }

// Changes one bit and keeps the length, so the parts of the file stay where they were; at() throws
// on an offset past the end.
Bytes flipped(std::uint64_t at) {
    Bytes b = good().bytes;
    b.at(at) ^= 0x40;
    return b;
}

// An MCAP file of another program: a camera channel in ROS 2's encoding,
// with a summary that lists it.
Bytes foreignFile() {
    using namespace mcap;
    Bytes b;
    putRaw(b, MAGIC, MAGIC_SIZE);
    std::size_t at = beginRecord(b, HEADER);
    putString(b, "ros2");
    putString(b, "another recorder");
    endRecord(b, at);
    at = beginRecord(b, DATA_END);
    putU32(b, 0);
    endRecord(b, at);
    const std::uint64_t summaryStart = b.size();
    at = beginRecord(b, SCHEMA);
    putU16(b, 1);
    putString(b, "sensor_msgs/msg/Image");
    putString(b, "ros2msg");
    putString(b, "uint32 height");
    endRecord(b, at);
    at = beginRecord(b, CHANNEL);
    putU16(b, 1);
    putU16(b, 1);
    putString(b, "/camera");
    putString(b, "cdr");
    putU32(b, 0);
    endRecord(b, at);
    at = beginRecord(b, FOOTER);
    putU64(b, summaryStart);
    // In MCAP a zero here means that there is no summary offset section, and a zero CRC that there
    // is none to check, so the refusal has to come from the channel.
    putU64(b, 0);
    putU32(b, 0);
    endRecord(b, at);
    putRaw(b, MAGIC, MAGIC_SIZE);
    return b;
}

struct BadFile {
    const char* name;
    Bytes bytes;
    const char* says;  // part of the sentence
};

// Sample times start at 1700000000 s, which is 2023-11-14 22:13:20 UTC, and the 6000 samples span
// 6 s. The expected text stops before the last digit of the seconds because that digit depends on
// where the first chunk ends. The flip at size - 10 hits the footer's CRC, which takes up bytes
// size - 12 to size - 9.
std::vector<BadFile> badFiles() {
    const Good& g = good();
    const std::uint64_t firstChunk = g.summary.chunks.at(0).offset;
    const std::uint64_t size = g.bytes.size();
    const std::string text = "host 127.0.0.1:2810\nlist\n";
    return {
        {"empty", {}, "is empty"},
        {"text", Bytes(text.begin(), text.end()), "is not an MCAP file"},
        {"a part of the magic", cut(5), "ends early (its recording was not finished): nothing"},
        {"only the header", cut(firstChunk),
         "ends early (its recording was not finished): nothing"},
        {"within the first chunk", cut(firstChunk + 1000), "nothing in it is readable"},
        {"after the first chunk", cut(g.summary.chunks.at(1).offset + 10),
         "(1 chunk, samples received up to 2023-11-14 22:13:2"},
        {"before the summary", cut(g.summaryStart), "chunks, samples received up to"},
        {"within the summary", cut(g.summaryStart + 30), "ends early"},
        {"without the last byte", cut(size - 1), "ends early"},
        {"summary byte flipped", flipped(g.summaryStart + 20),
         "is corrupt: its summary does not match its CRC"},
        {"summary CRC flipped", flipped(size - 8 - 2),
         "is corrupt: its summary does not match its CRC"},
        {"another program's channel", foreignFile(),
         ": channel /camera has schema sensor_msgs/msg/Image in cdr, not a recording of ports"},
    };
}

TEST(BadFiles, RefusedWithOneSentence) {
    TempFile file("bad");
    for (const BadFile& bad : badFiles()) {
        SCOPED_TRACE(bad.name);
        writeAll(file.path(), bad.bytes);
        // The same bytes go once to the reader of samples and once to the one that describes a
        // recording; both must refuse them with a sentence that passes the same checks.
        for (int reader = 0; reader < 2; ++reader) {
            try {
                if (reader == 0)
                    openMcapSource(file.path());
                else
                    describeRecording(file.path());
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error& e) {
                const std::string what = e.what();
                // rfind from position 0 can match only at the start, so the message has to begin
                // with the path.
                EXPECT_EQ(what.rfind(file.path(), 0), 0u) << what;
                EXPECT_NE(what.find(bad.says), std::string::npos) << what;
                EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            }
        }
    }
}

// A damaged chunk is found when it is reached, with the samples before it
// given out.
TEST(BadFiles, DamagedChunkRefusedWhenReached) {
    const Good& g = good();
    const ChunkLocation& second = g.summary.chunks.at(1);
    // In the second case 9 skips the chunk record's opcode and 64-bit length, and 24 its two times
    // and uncompressed size, which puts the flip in the CRC of the uncompressed data.
    const struct {
        const char* name;
        std::uint64_t at;
        const char* says;
    } cases[] = {
        {"compressed data", second.offset + second.length - 100, "is damaged: "},
        {"chunk CRC", second.offset + 9 + 24, "is damaged: its data does not match its CRC"},
    };
    TempFile file("damaged");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(file.path(), flipped(c.at));
        // Opening stays outside the try because it must succeed: the flip is in a chunk, and the
        // summary with its own CRC is unchanged.
        auto source = openMcapSource(file.path());
        Sample s;
        std::uint64_t read = 0;
        try {
            while (source->next(s)) ++read;
            ADD_FAILURE() << "read to the end";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(file.path() + " is corrupt: the chunk at byte " +
                                std::to_string(second.offset) + " " + c.says),
                      std::string::npos)
                << what;
        }
        EXPECT_GT(read, 0u) << "the first chunk is whole";
    }
}

TEST(BadFiles, MissingFileNamed) {
    try {
        openMcapSource("/nonexistent/kept.mcap");
        FAIL() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot open /nonexistent/kept.mcap: ", 0), 0u);
    }
}

}  // namespace
}  // namespace recording
