/*
 * Turns samples and events into JSON messages, gathers them in an uncompressed chunk in memory,
 * and writes that chunk out compressed, followed by its message indexes, once it is large enough.
 * The public calls that change the recording take the mutex and then use private helpers that
 * expect it to be held. A stream has to be added before its samples are written, since a sample
 * names its stream by the number addStream returned. Offsets, counts and copies of the schema and
 * channel records pile up along the way, and finish() builds the summary from them.
 */
#include "mcap_sink.h"

#include <zstd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "crc32.h"
#include "sample_json.h"

namespace recording {

using namespace mcap;

namespace {

constexpr int ZSTD_LEVEL = 3;
const std::string COMPRESSION = "zstd";

std::int64_t wallNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Defined here, where zstd.h is included, so that the header gets by with a forward declaration of
// the context.
void McapSink::CCtxFree::operator()(ZSTD_CCtx_s* c) const { ZSTD_freeCCtx(c); }

McapSink::McapSink(const std::string& path)
    : m_path(path), m_file(std::fopen(path.c_str(), "wb")), m_zstd(ZSTD_createCCtx()) {
    if (!m_file) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    if (!m_zstd) throw std::runtime_error("cannot record " + path + ": out of memory");
    m_openedNs = wallNs();
    // A chunk is flushed only after a message has taken it past CHUNK_BYTES, so it overshoots by
    // part of that message. The extra quarter (1,048,576 + 262,144 = 1,310,720 bytes) absorbs this
    // without reallocating, unless a message is larger still.
    m_chunk.reserve(CHUNK_BYTES + CHUNK_BYTES / 4);
    m_compressed.resize(ZSTD_compressBound(m_chunk.capacity()));
    m_json.reserve(1024);

    mcap::Bytes head;
    putRaw(head, mcap::MAGIC, mcap::MAGIC_SIZE);
    const std::size_t at = beginRecord(head, mcap::HEADER);
    putString(head, "");  // no profile: the messages are plain JSON
    putString(head, "armctl recording");
    endRecord(head, at);
    writeOut(head.data(), head.size());

    // Has to come before any stream: the first channel added gets id 1, which is the id the layout
    // promises for events. Both records go into the open chunk, so even a recording without
    // messages has one chunk to write.
    m_eventsSchema = schemaFor(EVENT_SCHEMA, eventSchema());
    m_eventsChannel = addChannel(EVENTS_TOPIC, m_eventsSchema, {});
}

// An exception must not leave a destructor, so errors end here. When close() has already failed,
// m_closed is set and nothing is tried again.
McapSink::~McapSink() {
    try {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_closed) finish();
    } catch (...) {
        // The file stays unfinished: a reader says how far it is readable.
    }
}

// Reads the atomic without the mutex, so a caller asking for progress does not wait for a chunk
// being compressed or written.
std::uint64_t McapSink::bytes() const { return m_written.load(std::memory_order_relaxed); }

void McapSink::checkOpen() const {
    if (m_closed) throw std::logic_error("the recording " + m_path + " is closed");
}

// m_written is also the file offset of the next byte, and the offsets in the indexes and the
// summary are taken from it. Everything that goes into the file therefore has to pass through
// here.
void McapSink::writeOut(const void* data, std::size_t size) {
    if (std::fwrite(data, 1, size, m_file.get()) != size)
        throw std::runtime_error("cannot write " + m_path + ": " + std::strerror(errno));
    m_written.fetch_add(size, std::memory_order_relaxed);
}

// Finds a schema by its text, not its name: streams whose schema text is the same share one id,
// and the name of the first one is kept. Ids start at 1 because MCAP reserves 0 for a channel
// without a schema. A new record goes both into the open chunk, ahead of the messages that need
// it, and into the copy repeated in the summary.
std::uint16_t McapSink::schemaFor(const std::string& name, const std::string& text) {
    for (const auto& [known, id] : m_schemaIds)
        if (known == text) return id;
    const auto id = static_cast<std::uint16_t>(m_schemaIds.size() + 1);
    m_schemaIds.emplace_back(text, id);
    for (mcap::Bytes* out : {&m_chunk, &m_schemaRecords}) {
        const std::size_t at = beginRecord(*out, mcap::SCHEMA);
        putU16(*out, id);
        putString(*out, name);
        putString(*out, "jsonschema");
        putString(*out, text);
        endRecord(*out, at);
    }
    return id;
}

// Writes the channel record into the open chunk and into the summary's copy, then grows the count
// and index tables so that the id can be used directly as a subscript. Slot 0 of both tables
// belongs to no channel.
std::uint16_t McapSink::addChannel(
    const std::string& topic, std::uint16_t schema,
    const std::vector<std::pair<std::string, std::string>>& metadata) {
    if (m_channelCounts.size() >= 0xFFFF)
        throw std::runtime_error("cannot record " + topic + ": too many streams");
    const auto id = static_cast<std::uint16_t>(m_channelCounts.size() + 1);
    for (mcap::Bytes* out : {&m_chunk, &m_channelRecords}) {
        const std::size_t at = beginRecord(*out, mcap::CHANNEL);
        putU16(*out, id);
        putU16(*out, schema);
        putString(*out, topic);
        putString(*out, "json");
        const std::size_t map = beginGroup(*out);
        for (const auto& [key, value] : metadata) {
            putString(*out, key);
            putString(*out, value);
        }
        endGroup(*out, map);
        endRecord(*out, at);
    }
    m_channelCounts.resize(id + 1u, 0);
    m_index.resize(id + 1u);
    return id;
}

// Checks type and topic before anything is changed, so a refused stream leaves no record behind.
// The result is the position in m_streams, not the channel id; samples carry it in their stream
// field. Streams may be added in the middle of a recording, since their records land in the open
// chunk before their first message.
std::uint16_t McapSink::addStream(const Stream& stream) {
    std::lock_guard<std::mutex> lock(m_mutex);
    checkOpen();
    if (stream.type != TIMED_DOUBLE_SEQ && stream.type != TIMED_LONG)
        throw std::runtime_error("cannot record " + stream.topic + ": its type " + stream.type +
                                 " is not TimedDoubleSeq or TimedLong");
    // The events topic is taken from the start, although it is not in m_streamOfTopic.
    if (stream.topic == EVENTS_TOPIC || m_streamOfTopic.count(stream.topic))
        throw std::runtime_error("cannot record " + stream.topic + " twice");
    StreamState state;
    state.stream = stream;
    state.integer = stream.type == TIMED_LONG;
    const std::uint16_t schema = schemaFor(stream.type, sampleSchema(stream.type, stream.length));
    state.channel = addChannel(stream.topic, schema,
                               {{"host", stream.host}, {"length", std::to_string(stream.length)}});
    m_streamOfTopic.emplace(stream.topic, m_streams.size());
    m_streams.push_back(std::move(state));
    return static_cast<std::uint16_t>(m_streams.size() - 1);
}

// Appends the JSON that the caller has left in m_json as one message record, and updates the time
// bounds and counts. The sequence field has 32 bits, so a larger number keeps only its low half:
// 4294967296 is stored as 0.
void McapSink::appendMessage(std::uint16_t channel, std::uint64_t seq, std::uint64_t logTime,
                             std::uint64_t publishTime) {
    const std::size_t offset = m_chunk.size();
    const std::size_t at = beginRecord(m_chunk, mcap::MESSAGE);
    putU16(m_chunk, channel);
    putU32(m_chunk, static_cast<std::uint32_t>(seq));
    putU64(m_chunk, logTime);
    putU64(m_chunk, publishTime);
    putRaw(m_chunk, m_json.data(), m_json.size());
    endRecord(m_chunk, at);
    // The offset is that of the record's opcode, counted from the start of the uncompressed chunk,
    // as a message index needs it.
    m_index[channel].emplace_back(logTime, offset);

    // The first message sets both bounds whatever they held before: flushChunk resets only the
    // flag, not the times. Later messages may come out of order, so each one is compared with both
    // ends.
    if (!m_chunkHasMessages || logTime < m_chunkStart) m_chunkStart = logTime;
    if (!m_chunkHasMessages || logTime > m_chunkEnd) m_chunkEnd = logTime;
    if (m_messages == 0 || logTime < m_firstLog) m_firstLog = logTime;
    if (m_messages == 0 || logTime > m_lastLog) m_lastLog = logTime;
    m_chunkHasMessages = true;
    ++m_messages;
    ++m_channelCounts[channel];
    // Tested after the message and its index entry are complete, so a record is never split
    // between two chunks.
    if (m_chunk.size() >= CHUNK_BYTES) flushChunk();
}

// The receipt time becomes the log time, by which chunks and indexes are ordered, and the sample's
// own stamp becomes the publish time. The first and last stamps are kept as minimum and maximum,
// since stamps need not rise in the order of arrival.
void McapSink::write(const Sample& sample) {
    std::lock_guard<std::mutex> lock(m_mutex);
    checkOpen();
    if (sample.stream >= m_streams.size())
        throw std::logic_error("a sample of stream " + std::to_string(sample.stream) +
                               ", which was not added to " + m_path);
    StreamState& s = m_streams[sample.stream];
    formatSample(sample, s.integer, m_json);
    if (s.totals.samples == 0 || sample.stampNs < s.firstStamp) s.firstStamp = sample.stampNs;
    if (s.totals.samples == 0 || sample.stampNs > s.lastStamp) s.lastStamp = sample.stampNs;
    ++s.totals.samples;
    appendMessage(s.channel, sample.seq, static_cast<std::uint64_t>(sample.receiptNs),
                  static_cast<std::uint64_t>(sample.stampNs));
}

// An event is recorded whatever its topic; the totals change only if the topic is that of an added
// stream. A "dropped" event adds its count, while a "host silent" event counts as one gap.
void McapSink::event(const Event& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    checkOpen();
    const auto found = m_streamOfTopic.find(event.topic);
    if (found != m_streamOfTopic.end()) {
        StreamTotals& t = m_streams[found->second].totals;
        if (event.kind == "dropped") t.dropped += event.count;
        if (event.kind == "host silent") ++t.gaps;
    }
    formatEvent(event, m_json);
    // The number of events so far, so events are numbered 0, 1, 2 and so on.
    const std::uint64_t seq = m_channelCounts[m_eventsChannel];
    appendMessage(m_eventsChannel, seq, static_cast<std::uint64_t>(event.timeNs),
                  static_cast<std::uint64_t>(event.timeNs));
}

// Writes the open chunk, then its message indexes, and keeps a ChunkEntry for the summary. A chunk
// that holds only schema and channel records is written too, with 0 for both times. The CRC is
// taken over the uncompressed records.
void McapSink::flushChunk() {
    if (m_chunk.empty()) return;
    const std::uint32_t crc = crc32(m_chunk.data(), m_chunk.size());
    // One very large message can take the chunk beyond the capacity the buffer was sized for.
    const std::size_t need = ZSTD_compressBound(m_chunk.size());
    if (m_compressed.size() < need) m_compressed.resize(need);
    const std::size_t packed =
        ZSTD_compressCCtx(m_zstd.get(), m_compressed.data(), m_compressed.size(), m_chunk.data(),
                          m_chunk.size(), ZSTD_LEVEL);
    if (ZSTD_isError(packed))
        throw std::runtime_error("cannot compress a chunk of " + m_path + ": " +
                                 ZSTD_getErrorName(packed));

    ChunkEntry entry;
    // Read before anything of this chunk is written, so it is the position of the chunk's opcode.
    entry.offset = m_written.load(std::memory_order_relaxed);
    entry.start = m_chunkHasMessages ? m_chunkStart : 0;
    entry.end = m_chunkHasMessages ? m_chunkEnd : 0;
    entry.compressedSize = packed;
    entry.uncompressedSize = m_chunk.size();

    m_scratch.clear();
    const std::size_t at = beginRecord(m_scratch, mcap::CHUNK);
    putU64(m_scratch, entry.start);
    putU64(m_scratch, entry.end);
    putU64(m_scratch, entry.uncompressedSize);
    putU32(m_scratch, crc);
    putString(m_scratch, COMPRESSION);
    putU64(m_scratch, packed);
    // The compressed bytes are written separately rather than copied into m_scratch, so endRecord
    // would leave them out of the length. The fields before them take 44 bytes; with 1000
    // compressed bytes the length becomes 53 - 1 - 8 + 1000 = 1044, and entry.length, which
    // includes the 9-byte prefix, 1053.
    patchU64(m_scratch, at, m_scratch.size() - at - 8 + packed);
    writeOut(m_scratch.data(), m_scratch.size());
    writeOut(m_compressed.data(), packed);
    entry.length = m_scratch.size() + packed;

    // One message index per channel with messages in the chunk.
    m_scratch.clear();
    // The indexes are collected in m_scratch and written in one go, so their file offsets are
    // worked out beforehand. For a chunk at 5000 with length 1053 the first index is at 6053, and
    // the next follows by the size of the first.
    const std::uint64_t indexStart = entry.offset + entry.length;
    for (std::size_t channel = 0; channel < m_index.size(); ++channel) {
        auto& index = m_index[channel];
        if (index.empty()) continue;
        entry.indexOffsets.emplace_back(static_cast<std::uint16_t>(channel),
                                        indexStart + m_scratch.size());
        const std::size_t rec = beginRecord(m_scratch, mcap::MESSAGE_INDEX);
        putU16(m_scratch, static_cast<std::uint16_t>(channel));
        const std::size_t array = beginGroup(m_scratch);
        for (const auto& [logTime, offset] : index) {
            putU64(m_scratch, logTime);
            putU64(m_scratch, offset);
        }
        endGroup(m_scratch, array);
        endRecord(m_scratch, rec);
        // These offsets mean nothing in the next chunk, which counts from 0 again.
        index.clear();
    }
    writeOut(m_scratch.data(), m_scratch.size());
    entry.indexLength = m_scratch.size();
    m_chunks.push_back(std::move(entry));

    m_chunk.clear();
    m_chunkHasMessages = false;
}

// Unlike the destructor, lets the errors of finishing reach the caller. Further calls do nothing.
void McapSink::close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return;
    finish();
}

// Expects the mutex to be held. The flag is set first, so that after a failure neither close() nor
// the destructor appends a second ending to a partly written file.
void McapSink::finish() {
    m_closed = true;
    // The last chunk has to be out before the metadata and summary, whose offsets and chunk list
    // depend on it.
    flushChunk();

    mcap::Bytes data;
    // The totals, so that a reader need not count the messages.
    const std::uint64_t metadataOffset = m_written.load(std::memory_order_relaxed);
    std::size_t at = beginRecord(data, mcap::METADATA);
    putString(data, RECORDING_METADATA);
    std::size_t map = beginGroup(data);
    putString(data, START_KEY);
    putString(data, std::to_string(m_openedNs));
    putString(data, END_KEY);
    putString(data, std::to_string(wallNs()));
    for (const StreamState& s : m_streams) {
        putString(data, s.stream.topic);
        putString(data, "{\"samples\":" + std::to_string(s.totals.samples) +
                            ",\"dropped\":" + std::to_string(s.totals.dropped) +
                            ",\"gaps\":" + std::to_string(s.totals.gaps) +
                            ",\"first_stamp_ns\":" + std::to_string(s.firstStamp) +
                            ",\"last_stamp_ns\":" + std::to_string(s.lastStamp) + "}");
    }
    endGroup(data, map);
    endRecord(data, at);
    // Taken before DataEnd joins the same buffer, so the metadata index covers the metadata record
    // alone.
    const std::uint64_t metadataLength = data.size();
    at = beginRecord(data, mcap::DATA_END);
    putU32(data, 0);  // no CRC of the data section: each chunk has its own
    endRecord(data, at);
    writeOut(data.data(), data.size());

    const std::uint64_t summaryStart = m_written.load(std::memory_order_relaxed);
    mcap::Bytes tail;
    std::vector<std::pair<mcap::Op, std::pair<std::uint64_t, std::uint64_t>>> groups;
    // Runs fill and notes which bytes of the file it produced, for the summary offset records
    // below. The tail is still in memory, so its positions are shifted by summaryStart. A fill
    // that appends nothing gets no entry.
    auto group = [&](mcap::Op op, auto&& fill) {
        const std::size_t start = tail.size();
        fill();
        if (tail.size() > start)
            groups.push_back({op, {summaryStart + start, tail.size() - start}});
    };
    group(mcap::SCHEMA, [&] { putRaw(tail, m_schemaRecords.data(), m_schemaRecords.size()); });
    group(mcap::CHANNEL, [&] { putRaw(tail, m_channelRecords.data(), m_channelRecords.size()); });
    group(mcap::STATISTICS, [&] {
        const std::size_t rec = beginRecord(tail, mcap::STATISTICS);
        putU64(tail, m_messages);
        putU16(tail, static_cast<std::uint16_t>(m_schemaIds.size()));
        putU32(tail, static_cast<std::uint32_t>(m_channelCounts.size() - 1));
        putU32(tail, 0);  // attachments
        putU32(tail, 1);  // metadata
        putU32(tail, static_cast<std::uint32_t>(m_chunks.size()));
        putU64(tail, m_messages ? m_firstLog : 0);
        putU64(tail, m_messages ? m_lastLog : 0);
        const std::size_t counts = beginGroup(tail);
        for (std::size_t channel = 1; channel < m_channelCounts.size(); ++channel) {
            putU16(tail, static_cast<std::uint16_t>(channel));
            putU64(tail, m_channelCounts[channel]);
        }
        endGroup(tail, counts);
        endRecord(tail, rec);
    });
    group(mcap::CHUNK_INDEX, [&] {
        for (const ChunkEntry& c : m_chunks) {
            const std::size_t rec = beginRecord(tail, mcap::CHUNK_INDEX);
            putU64(tail, c.start);
            putU64(tail, c.end);
            putU64(tail, c.offset);
            putU64(tail, c.length);
            const std::size_t offsets = beginGroup(tail);
            for (const auto& [channel, offset] : c.indexOffsets) {
                putU16(tail, channel);
                putU64(tail, offset);
            }
            endGroup(tail, offsets);
            putU64(tail, c.indexLength);
            putString(tail, COMPRESSION);
            putU64(tail, c.compressedSize);
            putU64(tail, c.uncompressedSize);
            endRecord(tail, rec);
        }
    });
    group(mcap::METADATA_INDEX, [&] {
        const std::size_t rec = beginRecord(tail, mcap::METADATA_INDEX);
        putU64(tail, metadataOffset);
        putU64(tail, metadataLength);
        putString(tail, RECORDING_METADATA);
        endRecord(tail, rec);
    });
    const std::uint64_t summaryOffsetStart = summaryStart + tail.size();
    for (const auto& [op, where] : groups) {
        const std::size_t rec = beginRecord(tail, mcap::SUMMARY_OFFSET);
        putU8(tail, op);
        putU64(tail, where.first);
        putU64(tail, where.second);
        endRecord(tail, rec);
    }
    // The summary CRC covers the footer's own fields up to itself, its
    // length included, so that length is written before the CRC is taken.
    putU8(tail, mcap::FOOTER);
    putU64(tail, mcap::FOOTER_CONTENT);
    putU64(tail, summaryStart);
    putU64(tail, summaryOffsetStart);
    // The argument is computed before putU32 appends, so the CRC covers the tail from the first
    // summary byte to the footer's second offset.
    putU32(tail, crc32(tail.data(), tail.size()));
    putRaw(tail, mcap::MAGIC, mcap::MAGIC_SIZE);
    writeOut(tail.data(), tail.size());

    // Released so that the deleter does not close the file a second time. Buffered bytes may fail
    // to reach the disk only now, so both results count, and fclose runs even when the flush has
    // failed.
    std::FILE* f = m_file.release();
    const bool flushed = std::fflush(f) == 0;
    if (std::fclose(f) != 0 || !flushed)
        throw std::runtime_error("cannot finish " + m_path + ": " + std::strerror(errno));
}

std::unique_ptr<Sink> openMcapSink(const std::string& path) {
    return std::make_unique<McapSink>(path);
}

}  // namespace recording
