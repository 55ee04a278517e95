/*
 * Plays a recording back as one sequence of samples ordered by log time, although chunks may
 * overlap in time. The constructor takes the chunk list from the summary and sorts it by start
 * time. next() then loads chunks only when their start time calls for it, merges the messages of
 * those in memory, and drops each chunk once it is used up. load() checks a chunk and lists its
 * messages; the JSON is parsed only when decode() reaches a message.
 */
#include "mcap_source.h"

#include <zstd.h>

#include <algorithm>
#include <stdexcept>

#include "crc32.h"
#include "sample_json.h"

namespace recording {

namespace {

// Far above the writer's chunks; refuses a size field that would take all
// memory before the data could disagree with it.
constexpr std::uint64_t MAX_CHUNK_BYTES = std::uint64_t(1) << 30;

}  // namespace

void McapSource::DCtxFree::operator()(ZSTD_DCtx_s* c) const { ZSTD_freeDCtx(c); }

McapSource::McapSource(const std::string& path)
    : m_file(path), m_summary(readRecordingSummary(m_file)), m_zstd(ZSTD_createDCtx()) {
    if (!m_zstd) throw std::runtime_error("cannot read " + path + ": out of memory");
    // Looks at all chunks before the first sample is handed out, so an unsupported compression
    // shows at opening and not halfway through playing. An empty name means the chunk is stored
    // uncompressed.
    for (const ChunkLocation& c : m_summary.chunks) {
        if (c.compression != "zstd" && !c.compression.empty())
            throw std::runtime_error(path + " has chunks compressed with " + c.compression +
                                     ", not zstd");
        if (c.uncompressedSize > MAX_CHUNK_BYTES)
            throwCorrupt(m_file, "a chunk claims " + std::to_string(c.uncompressedSize) + " bytes");
    }
    // m_order lists chunk numbers by start time, with the order in the summary kept on equal
    // starts: starts of 50, 10, 10 give 1, 2, 0.
    m_order.resize(m_summary.chunks.size());
    for (std::size_t i = 0; i < m_order.size(); ++i) m_order[i] = i;
    std::stable_sort(m_order.begin(), m_order.end(), [&](std::size_t a, std::size_t b) {
        return m_summary.chunks[a].start < m_summary.chunks[b].start;
    });
}

McapSource::~McapSource() = default;

// Reads one chunk, unpacks it and lists its stream messages by log time. The order argument is the
// chunk's place in m_order, which next() uses to settle equal times.
void McapSource::load(const ChunkLocation& chunk, std::size_t order) {
    const std::string where = "the chunk at byte " + std::to_string(chunk.offset);
    if (!m_file.read(chunk.offset, chunk.length, m_record) ||
        m_record.size() < mcap::RECORD_PREFIX || m_record[0] != mcap::CHUNK)
        throwCorrupt(m_file, where + " is not there");
    auto loaded = std::make_unique<Loaded>();
    loaded->order = order;
    try {
        mcap::FieldReader r(m_record.data() + mcap::RECORD_PREFIX,
                            m_record.size() - mcap::RECORD_PREFIX);
        // The chunk's start and end times are passed over; next() goes by the start in the
        // summary.
        r.u64();
        r.u64();
        const std::uint64_t size = r.u64();
        const std::uint32_t crc = r.u32();
        const std::string compression = r.string();
        const std::uint64_t packed = r.u64();
        // The size has to equal the one the constructor held against MAX_CHUNK_BYTES, which also
        // bounds the allocation below.
        if (size != chunk.uncompressedSize || packed > r.left())
            throw mcap::FormatError("its sizes disagree with the index");
        const unsigned char* bytes = r.take(static_cast<std::size_t>(packed));
        // Checked before the allocation. When the frame does not state its size or is no zstd
        // frame, the result is one of two values near the top of 64 bits, which cannot equal a
        // size within the limit.
        if (!compression.empty() && ZSTD_getFrameContentSize(bytes, packed) != size)
            throw mcap::FormatError("its compressed size disagrees with its record");
        loaded->data.resize(static_cast<std::size_t>(size));
        if (compression.empty()) {
            if (packed != size) throw mcap::FormatError("its sizes disagree");
            std::copy(bytes, bytes + packed, loaded->data.begin());
        } else {
            const std::size_t got = ZSTD_decompressDCtx(m_zstd.get(), loaded->data.data(), size,
                                                        bytes, static_cast<std::size_t>(packed));
            if (ZSTD_isError(got) || got != size) throw mcap::FormatError("it does not decompress");
        }
        // A CRC of 0 means in MCAP that none was stored, so the check is skipped.
        if (crc != 0 && crc32(loaded->data.data(), loaded->data.size()) != crc)
            throw mcap::FormatError("its data does not match its CRC");

        mcap::FieldReader records(loaded->data.data(), loaded->data.size());
        while (records.left() > 0) {
            // Position of the record's opcode: with 200 bytes of data and 150 left, the record
            // starts at 50.
            const std::size_t offset = loaded->data.size() - records.left();
            const std::uint8_t op = records.u8();
            const std::uint64_t length = records.u64();
            if (length > records.left()) throw mcap::FormatError("a record runs past its end");
            mcap::FieldReader rec(records.take(static_cast<std::size_t>(length)),
                                  static_cast<std::size_t>(length));
            // Skipping is enough here, as take() has already moved records past the whole content.
            if (op != mcap::MESSAGE) continue;
            const std::uint16_t channel = rec.u16();
            rec.u32();
            const std::uint64_t logTime = rec.u64();
            if (channel >= m_summary.streamOfChannel.size())
                throw mcap::FormatError("a message is on a channel the summary does not list");
            if (m_summary.streamOfChannel[channel] == NOT_A_STREAM) continue;
            loaded->entries.push_back({logTime, offset});
        }
    } catch (const mcap::FormatError& e) {
        throwCorrupt(m_file, where + " is damaged: " + e.what());
    }
    // Stable, so messages with equal log times keep their order in the chunk.
    std::stable_sort(
        loaded->entries.begin(), loaded->entries.end(),
        [](const Loaded::Entry& a, const Loaded::Entry& b) { return a.logTime < b.logTime; });
    // A chunk without stream messages is not kept: next() reads the head entry of every loaded
    // chunk and relies on there being one.
    if (!loaded->entries.empty()) m_loaded.push_back(std::move(loaded));
}

// Relies on load() having checked the record's length and its channel, so the channel is looked up
// without a test. Log time goes back to receiptNs and publish time to stampNs, as the sink wrote
// them; what is left of the record is the JSON.
void McapSource::decode(const Loaded& chunk, const Loaded::Entry& entry, Sample& sample) const {
    mcap::FieldReader rec(chunk.data.data() + entry.offset + mcap::RECORD_PREFIX,
                          chunk.data.size() - entry.offset - mcap::RECORD_PREFIX);
    const std::uint64_t length = mcap::loadU64(chunk.data.data() + entry.offset + 1);
    mcap::FieldReader message(rec.take(static_cast<std::size_t>(length)),
                              static_cast<std::size_t>(length));
    const std::uint16_t channel = message.u16();
    message.u32();
    sample.stream = static_cast<std::uint16_t>(m_summary.streamOfChannel[channel]);
    sample.receiptNs = static_cast<std::int64_t>(message.u64());
    sample.stampNs = static_cast<std::int64_t>(message.u64());
    parseSample(reinterpret_cast<const char*>(message.here()), message.left(), sample);
}

// Gives the next sample in log time order, or false at the end. If a loaded chunk holds messages
// at 10 and 40 and the next chunk starts at 30, the 10 is returned at once, but before the 40 the
// second chunk is loaded and its 30 comes first.
bool McapSource::next(Sample& sample) {
    for (;;) {
        // The loaded chunk whose next message comes first (the earlier chunk
        // on equal times).
        Loaded* first = nullptr;
        for (const auto& c : m_loaded) {
            const auto& head = c->entries[c->next];
            if (!first || head.logTime < first->entries[first->next].logTime ||
                (head.logTime == first->entries[first->next].logTime && c->order < first->order))
                first = c.get();
        }
        // A chunk that starts no later than that message may hold earlier ones.
        if (m_nextChunk < m_order.size()) {
            const ChunkLocation& chunk = m_summary.chunks[m_order[m_nextChunk]];
            if (!first || chunk.start <= first->entries[first->next].logTime) {
                load(chunk, m_nextChunk);
                // Advances only once load() has returned. The search then starts over, since the
                // new chunk may hold the earliest message, or may have added nothing.
                ++m_nextChunk;
                continue;
            }
        }
        if (!first) return false;
        try {
            decode(*first, first->entries[first->next], sample);
        } catch (const mcap::FormatError& e) {
            throwCorrupt(m_file, std::string("a sample is unreadable: ") + e.what());
        }
        // Frees the chunk's data along with its entry, so first must not be used afterwards. An
        // exhausted chunk left in the list would have no head entry for the search above.
        if (++first->next == first->entries.size())
            m_loaded.erase(std::find_if(m_loaded.begin(), m_loaded.end(),
                                        [&](const auto& c) { return c.get() == first; }));
        return true;
    }
}

std::unique_ptr<Source> openMcapSource(const std::string& path) {
    return std::make_unique<McapSource>(path);
}

}  // namespace recording
