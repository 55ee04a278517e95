// What a recording file's summary says, read without touching its messages:
// the streams, the chunks and where they lie, the counts and the totals the
// writer left in the "recording" metadata. Reading it checks the magic, the
// footer and the summary's CRC, and that every channel is one of ours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readable_file.h"
#include "recorded.h"

namespace recording {

struct ChunkLocation {
    std::uint64_t start = 0, end = 0;  // log times of its first and last message
    std::uint64_t offset = 0, length = 0;
    std::uint64_t compressedSize = 0, uncompressedSize = 0;
    std::string compression;
};

struct StreamSummary {
    std::uint64_t samples = 0;  // messages on its channel (Statistics)
    StreamTotals totals;        // from the "recording" metadata
    std::int64_t firstStampNs = 0, lastStampNs = 0;
};

struct RecordingSummary {
    std::uint64_t fileSize = 0;
    std::vector<Stream> streams;        // in channel order
    std::vector<StreamSummary> counts;  // beside streams
    // Channel id -> stream index; NOT_A_STREAM for the events channel.
    std::vector<std::uint32_t> streamOfChannel;
    std::uint64_t events = 0;
    std::vector<ChunkLocation> chunks;                         // in file order
    bool haveTotals = false;                                   // the "recording" metadata was there
    std::int64_t startNs = 0, endNs = 0;                       // when recording began and ended
    std::uint64_t compressedBytes = 0, uncompressedBytes = 0;  // of all chunks
};

inline constexpr std::uint32_t NOT_A_STREAM = 0xFFFFFFFF;

// Throws std::runtime_error with one sentence naming the file when it is not
// a complete recording of ports.
RecordingSummary readRecordingSummary(const ReadableFile& file);

// "FILE is corrupt: WHY".
[[noreturn]] void throwCorrupt(const ReadableFile& file, const std::string& why);

}  // namespace recording
