/*
 * Turns the end of an MCAP file into a RecordingSummary. readRecordingSummary checks the opening
 * magic, finds the footer at a fixed distance from the end, follows it to the summary and checks
 * the CRC before parsing. Records are gathered by id first and joined into streams afterwards, so
 * their order in the summary does not matter. The totals come last because readTotals matches them
 * to streams by topic. A file without a proper footer goes to throwEndsEarly, which walks its
 * records from the front to report how much is whole.
 */
#include "recording_summary.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <stdexcept>

#include "crc32.h"
#include "mcap_sink.h"
#include "sample_json.h"
#include "time_text.h"

namespace recording {

namespace {

using mcap::FieldReader;

struct SchemaRecord {
    std::string name, encoding;
};
struct ChannelRecord {
    std::uint16_t schema = 0;
    std::string topic, encoding;
    std::map<std::string, std::string> metadata;
};
// Where the recording metadata lies, as its index gives it; the length covers the whole record,
// with opcode and length prefix.
struct MetadataLocation {
    std::uint64_t offset = 0, length = 0;
};

constexpr std::uint64_t FOOTER_RECORD = mcap::RECORD_PREFIX + mcap::FOOTER_CONTENT;

// How far a file without its footer can be read: whole chunks from the start.
[[noreturn]] void throwEndsEarly(const ReadableFile& file) {
    // Records start right after the opening magic, and this offset moves on only past records that
    // fit whole in the file.
    std::uint64_t at = mcap::MAGIC_SIZE;
    std::uint64_t chunks = 0, lastTime = 0;
    mcap::Bytes buf;
    while (file.read(at, mcap::RECORD_PREFIX, buf)) {
        const std::uint8_t op = buf[0];
        const std::uint64_t length = mcap::loadU64(&buf[1]);
        const std::uint64_t next = at + mcap::RECORD_PREFIX + length;
        // The length is compared on its own first, because a huge value could wrap the sum in next
        // and make it look small.
        if (length > file.size() || next > file.size()) break;
        // A chunk's content opens with its start and end log times, 8 bytes each, so 16 bytes give
        // the end time without decompressing anything.
        if (op == mcap::CHUNK && length >= 16 && file.read(at + mcap::RECORD_PREFIX, 16, buf)) {
            ++chunks;
            // Takes the maximum because the end times of successive chunks need not ascend.
            lastTime = std::max(lastTime, mcap::loadU64(&buf[8]));
        }
        at = next;
    }
    std::string readable = "nothing in it is readable";
    if (chunks > 0)
        readable = "its first " + std::to_string(at) + " of " + std::to_string(file.size()) +
                   " bytes (" + std::to_string(chunks) + " chunk" + (chunks == 1 ? "" : "s") +
                   ", samples received up to " + formatUtc(static_cast<std::int64_t>(lastTime)) +
                   ") are whole";
    throw std::runtime_error(file.path() +
                             " ends early (its recording was not finished): " + readable);
}

// Reads key and value pairs until the group is used up; a repeated key keeps its last value.
std::map<std::string, std::string> readStringMap(FieldReader r) {
    std::map<std::string, std::string> out;
    while (r.left() > 0) {
        std::string key = r.string();
        out[key] = r.string();
    }
    return out;
}

// A number after "key": in our totals' JSON; 0 when absent.
std::int64_t jsonNumber(const std::string& json, const char* key) {
    // The quotes and colon are part of the search, so a key matches only as a whole and with no
    // space before the colon: "dropped":3 gives 3.
    const std::string quoted = std::string("\"") + key + "\":";
    const auto at = json.find(quoted);
    if (at == std::string::npos) return 0;
    std::int64_t v = 0;
    const char* p = json.data() + at + quoted.size();
    std::from_chars(p, json.data() + json.size(), v);
    return v;
}

// Needs s.streams and s.counts already filled, since it looks each topic up there. Values under
// START_KEY and END_KEY are plain integers; those under a topic are small JSON objects.
void readTotals(const ReadableFile& file, const MetadataLocation& where, RecordingSummary& s) {
    mcap::Bytes buf;
    // The length test comes first so that buf[0] exists when the opcode is checked.
    if (where.length < mcap::RECORD_PREFIX || !file.read(where.offset, where.length, buf) ||
        buf[0] != mcap::METADATA)
        throwCorrupt(file, "its index points to no recording metadata");
    FieldReader r(buf.data() + mcap::RECORD_PREFIX, buf.size() - mcap::RECORD_PREFIX);
    // Skips the metadata's name, which was already matched in the index.
    r.string();
    const auto values = readStringMap(r.group());
    for (const auto& [key, value] : values) {
        if (key == START_KEY) {
            s.startNs = std::stoll(value);
        } else if (key == END_KEY) {
            s.endNs = std::stoll(value);
        } else {
            const std::string& topic = key;
            const auto stream = std::find_if(s.streams.begin(), s.streams.end(),
                                             [&](const Stream& st) { return st.topic == topic; });
            // Totals for a topic that has no channel are ignored.
            if (stream == s.streams.end()) continue;
            StreamSummary& c = s.counts[static_cast<std::size_t>(stream - s.streams.begin())];
            c.totals.samples = static_cast<std::uint64_t>(jsonNumber(value, "samples"));
            c.totals.dropped = static_cast<std::uint64_t>(jsonNumber(value, "dropped"));
            c.totals.gaps = static_cast<std::uint64_t>(jsonNumber(value, "gaps"));
            c.firstStampNs = jsonNumber(value, "first_stamp_ns");
            c.lastStampNs = jsonNumber(value, "last_stamp_ns");
        }
    }
    s.haveTotals = true;
}

}  // namespace

void throwCorrupt(const ReadableFile& file, const std::string& why) {
    throw std::runtime_error(file.path() + " is corrupt: " + why);
}

// Throws before returning anything partial: a failed check ends in a runtime_error that names the
// file.
RecordingSummary readRecordingSummary(const ReadableFile& file) {
    const std::uint64_t size = file.size();
    if (size == 0) throw std::runtime_error(file.path() + " is empty");
    mcap::Bytes buf;
    // Reads no more than the file has, so a file of 3 bytes that match the start of the magic is
    // reported as ending early, not as another format.
    file.read(0, std::min<std::uint64_t>(size, mcap::MAGIC_SIZE), buf);
    if (std::memcmp(buf.data(), mcap::MAGIC, buf.size()) != 0)
        throw std::runtime_error(file.path() + " is not an MCAP file");
    // Below this size the footer offset computed next could wrap or overlap the opening magic.
    if (size < 2 * mcap::MAGIC_SIZE + mcap::RECORD_PREFIX + FOOTER_RECORD) throwEndsEarly(file);

    const std::uint64_t footerAt = size - mcap::MAGIC_SIZE - FOOTER_RECORD;
    file.read(footerAt, FOOTER_RECORD + mcap::MAGIC_SIZE, buf);
    // All three must hold: the opcode, the fixed content length and the closing magic. A recording
    // cut off midway normally has other bytes here.
    if (buf[0] != mcap::FOOTER || mcap::loadU64(&buf[1]) != mcap::FOOTER_CONTENT ||
        std::memcmp(&buf[FOOTER_RECORD], mcap::MAGIC, mcap::MAGIC_SIZE) != 0)
        throwEndsEarly(file);
    FieldReader footer(&buf[mcap::RECORD_PREFIX], mcap::FOOTER_CONTENT);
    const std::uint64_t summaryStart = footer.u64();
    footer.u64();
    const std::uint32_t summaryCrc = footer.u32();
    // In MCAP a summary start of 0 means that the file has no summary section.
    if (summaryStart == 0)
        throw std::runtime_error(file.path() +
                                 " has no summary, so it is not a finished recording of ports");
    // Also keeps footerAt - summaryStart from wrapping in the sizes below.
    if (summaryStart < mcap::MAGIC_SIZE || summaryStart > footerAt)
        throwCorrupt(file, "its footer points outside the file");

    // The summary, and the footer up to its CRC, which covers both.
    mcap::Bytes summary;
    // The 16 bytes after the footer's prefix are its two offsets; the CRC field that follows is
    // left out, as it cannot cover itself.
    file.read(summaryStart, footerAt - summaryStart + mcap::RECORD_PREFIX + 16, summary);
    // MCAP uses a CRC of 0 for one that was not computed, so that value skips the check.
    if (summaryCrc != 0 && crc32(summary.data(), summary.size()) != summaryCrc)
        throwCorrupt(file, "its summary does not match its CRC");

    RecordingSummary s;
    s.fileSize = size;
    std::map<std::uint16_t, SchemaRecord> schemas;
    std::map<std::uint16_t, ChannelRecord> channels;
    std::map<std::uint16_t, std::uint64_t> channelCounts;
    MetadataLocation totals;
    bool haveTotals = false;
    try {
        // Stops at the footer, although the buffer holds its first bytes too for the CRC.
        FieldReader records(summary.data(), footerAt - summaryStart);
        while (records.left() > 0) {
            const std::uint8_t op = records.u8();
            const std::uint64_t length = records.u64();
            if (length > records.left()) throw mcap::FormatError("a record runs past the summary");
            // Each record gets a reader limited to its own content, so unread trailing fields and
            // unknown opcodes are passed over without losing the place of the next record.
            FieldReader r(records.take(static_cast<std::size_t>(length)),
                          static_cast<std::size_t>(length));
            if (op == mcap::SCHEMA) {
                const std::uint16_t id = r.u16();
                SchemaRecord& schema = schemas[id];
                schema.name = r.string();
                schema.encoding = r.string();
            } else if (op == mcap::CHANNEL) {
                const std::uint16_t id = r.u16();
                ChannelRecord& c = channels[id];
                c.schema = r.u16();
                c.topic = r.string();
                c.encoding = r.string();
                c.metadata = readStringMap(r.group());
            } else if (op == mcap::CHUNK_INDEX) {
                ChunkLocation c;
                c.start = r.u64();
                c.end = r.u64();
                c.offset = r.u64();
                c.length = r.u64();
                // Skips the message index offsets and the message index length to reach the
                // compression name.
                r.group();
                r.u64();
                c.compression = r.string();
                c.compressedSize = r.u64();
                c.uncompressedSize = r.u64();
                // The chunk must lie between the opening magic and the summary. Testing the length
                // first keeps the subtraction from wrapping: with the summary at 1000 and a length
                // of 300, the offset may be at most 700.
                if (c.offset < mcap::MAGIC_SIZE || c.length > summaryStart ||
                    c.offset > summaryStart - c.length)
                    throw mcap::FormatError("a chunk index points outside the data");
                s.compressedBytes += c.compressedSize;
                s.uncompressedBytes += c.uncompressedSize;
                s.chunks.push_back(std::move(c));
            } else if (op == mcap::STATISTICS) {
                // Skips the file-wide counts and the first and last message times; only the count
                // per channel at the end is wanted.
                r.u64();
                r.u16();
                r.u32();
                r.u32();
                r.u32();
                r.u32();
                r.u64();
                r.u64();
                FieldReader counts = r.group();
                while (counts.left() > 0) {
                    const std::uint16_t id = counts.u16();
                    channelCounts[id] = counts.u64();
                }
            } else if (op == mcap::METADATA_INDEX) {
                MetadataLocation where;
                where.offset = r.u64();
                where.length = r.u64();
                // Other metadata is passed over; if several carry this name, the last one wins.
                if (r.string() == RECORDING_METADATA) {
                    totals = where;
                    haveTotals = true;
                }
            }
        }
    } catch (const mcap::FormatError& e) {
        throwCorrupt(file, std::string("its summary is unreadable (") + e.what() + ")");
    }

    for (const auto& [id, c] : channels) {
        // The table is indexed by channel id, and ids may have holes: ids 1 and 3 give four
        // entries, with 0 and 2 left as NOT_A_STREAM.
        if (s.streamOfChannel.size() <= id) s.streamOfChannel.resize(id + 1u, NOT_A_STREAM);
        const auto schema = schemas.find(c.schema);
        const std::string schemaName = schema == schemas.end() ? "none" : schema->second.name;
        const bool json = c.encoding == "json" && schema != schemas.end() &&
                          schema->second.encoding == "jsonschema";
        if (c.topic == EVENTS_TOPIC && json && schemaName == EVENT_SCHEMA) {
            // The events channel stays out of streams, so its table entry remains NOT_A_STREAM.
            // Its count is 0 if the statistics did not list it.
            s.events = channelCounts[id];
            continue;
        }
        if (!json || (schemaName != TIMED_DOUBLE_SEQ && schemaName != TIMED_LONG))
            throw std::runtime_error(file.path() + ": channel " + c.topic + " has schema " +
                                     schemaName +
                                     (c.encoding == "json" ? std::string() : " in " + c.encoding) +
                                     ", not a recording of ports");
        Stream stream;
        stream.topic = c.topic;
        stream.type = schemaName;
        const auto host = c.metadata.find("host");
        if (host != c.metadata.end()) stream.host = host->second;
        const auto length = c.metadata.find("length");
        // Text that is not a number leaves the length at 0, which means no single length.
        if (length != c.metadata.end())
            std::from_chars(length->second.data(), length->second.data() + length->second.size(),
                            stream.length);
        // The size before the push is the index the stream is about to get, so this line must stay
        // ahead of push_back.
        s.streamOfChannel[id] = static_cast<std::uint32_t>(s.streams.size());
        s.streams.push_back(std::move(stream));
        StreamSummary counts;
        counts.samples = channelCounts[id];
        s.counts.push_back(counts);
    }
    try {
        if (haveTotals) readTotals(file, totals, s);
    } catch (const mcap::FormatError& e) {
        throwCorrupt(file, std::string("its recording metadata is unreadable (") + e.what() + ")");
    } catch (const std::logic_error&) {
        // std::stoll reports both text that is no number and a number out of range with exceptions
        // derived from std::logic_error.
        throwCorrupt(file, "its recording metadata holds a time that is not a number");
    }
    return s;
}

}  // namespace recording
