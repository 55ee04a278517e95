// The recording written as an MCAP file (openMcapSink). Layout:
//   magic, Header,
//   Chunks (zstd, closed at about CHUNK_BYTES uncompressed, and at close),
//     each holding the Schema and Channel records of the streams added
//     since the previous chunk and the Message records, each chunk followed
//     by one MessageIndex per channel that has messages in it,
//   Metadata "recording" (totals per stream, start and end), DataEnd,
//   summary: Schemas, Channels, Statistics, ChunkIndexes, MetadataIndex,
//   one SummaryOffset per summary group, Footer (summary CRC), magic.
// Channel 1 is the recording's events (EVENTS_TOPIC); the streams follow in
// the order they were added.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "mcap_format.h"
#include "recorded.h"

struct ZSTD_CCtx_s;

namespace recording {

inline constexpr std::size_t CHUNK_BYTES = std::size_t(1) << 20;

// Keys of the "recording" metadata record.
inline constexpr const char* RECORDING_METADATA = "recording";
inline constexpr const char* START_KEY = "start_ns";
inline constexpr const char* END_KEY = "end_ns";
// Every other key is a stream's topic; its value is JSON:
//   {"samples":N,"dropped":D,"gaps":G,"first_stamp_ns":A,"last_stamp_ns":B}

class McapSink final : public Sink {
  public:
    // Creates or truncates the file; throws std::runtime_error when it cannot.
    explicit McapSink(const std::string& path);
    // Finishes the file if close() was not called (errors are lost then).
    ~McapSink() override;

    std::uint16_t addStream(const Stream& stream) override;
    void write(const Sample& sample) override;
    void event(const Event& event) override;
    std::uint64_t bytes() const override;
    void close() override;

  private:
    struct StreamState {
        Stream stream;
        std::uint16_t channel = 0;
        bool integer = false;
        StreamTotals totals;
        std::int64_t firstStamp = 0;
        std::int64_t lastStamp = 0;
    };
    struct ChunkEntry {
        std::uint64_t start = 0, end = 0, offset = 0, length = 0;
        std::vector<std::pair<std::uint16_t, std::uint64_t>> indexOffsets;
        std::uint64_t indexLength = 0, compressedSize = 0, uncompressedSize = 0;
    };
    struct CCtxFree {
        void operator()(ZSTD_CCtx_s* c) const;
    };
    struct FileClose {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    std::uint16_t addChannel(const std::string& topic, std::uint16_t schema,
                             const std::vector<std::pair<std::string, std::string>>& metadata);
    std::uint16_t schemaFor(const std::string& name, const std::string& text);
    void appendMessage(std::uint16_t channel, std::uint64_t seq, std::uint64_t logTime,
                       std::uint64_t publishTime);
    void flushChunk();
    void writeOut(const void* data, std::size_t size);
    void finish();
    void checkOpen() const;

    const std::string m_path;
    mutable std::mutex m_mutex;
    std::unique_ptr<std::FILE, FileClose> m_file;
    std::unique_ptr<ZSTD_CCtx_s, CCtxFree> m_zstd;
    std::atomic<std::uint64_t> m_written{0};
    bool m_closed = false;
    std::int64_t m_openedNs = 0;

    std::vector<StreamState> m_streams;
    std::unordered_map<std::string, std::size_t> m_streamOfTopic;
    std::vector<std::pair<std::string, std::uint16_t>> m_schemaIds;  // schema text -> id
    std::uint16_t m_eventsChannel = 0;
    std::uint16_t m_eventsSchema = 0;

    mcap::Bytes m_chunk;       // records of the open chunk, uncompressed
    mcap::Bytes m_compressed;  // the chunk as written
    mcap::Bytes m_scratch;     // record headers and message indexes
    std::string m_json;        // the message being written
    std::uint64_t m_chunkStart = 0, m_chunkEnd = 0;
    bool m_chunkHasMessages = false;
    // Per channel id: (log time, offset in the chunk) of this chunk's messages.
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> m_index;

    // What the summary repeats or counts.
    mcap::Bytes m_schemaRecords, m_channelRecords;
    std::vector<ChunkEntry> m_chunks;
    std::vector<std::uint64_t> m_channelCounts;  // per channel id
    std::uint64_t m_messages = 0, m_firstLog = 0, m_lastLog = 0;
};

}  // namespace recording
