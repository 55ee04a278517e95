// A recording read back from its MCAP file (openMcapSource): the streams
// from the summary, then the samples of the port channels in receipt (log
// time) order across chunks, one chunk decompressed and checked against its
// CRC as it is reached. next() throws std::runtime_error with one sentence
// when a chunk is corrupt.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "readable_file.h"
#include "recorded.h"
#include "recording_summary.h"

struct ZSTD_DCtx_s;

namespace recording {

class McapSource final : public Source {
  public:
    explicit McapSource(const std::string& path);
    ~McapSource() override;

    const std::vector<Stream>& streams() const override { return m_summary.streams; }
    bool next(Sample& sample) override;

    const RecordingSummary& summary() const { return m_summary; }

  private:
    // A decompressed chunk and its port messages in log-time order.
    struct Loaded {
        std::size_t order = 0;  // place in m_order
        mcap::Bytes data;
        struct Entry {
            std::uint64_t logTime;
            std::size_t offset;
        };
        std::vector<Entry> entries;
        std::size_t next = 0;
    };
    struct DCtxFree {
        void operator()(ZSTD_DCtx_s* c) const;
    };

    void load(const ChunkLocation& chunk, std::size_t order);
    void decode(const Loaded& chunk, const Loaded::Entry& entry, Sample& sample) const;

    ReadableFile m_file;
    RecordingSummary m_summary;
    std::unique_ptr<ZSTD_DCtx_s, DCtxFree> m_zstd;
    std::vector<std::size_t> m_order;  // chunk indexes by their first log time
    std::size_t m_nextChunk = 0;
    std::vector<std::unique_ptr<Loaded>> m_loaded;
    mcap::Bytes m_record;
};

}  // namespace recording
