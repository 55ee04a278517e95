/*
 * Builds the text for one recording from its RecordingSummary, without decoding samples.
 * describeRecording opens the file, lets readRecordingSummary do the checking, then appends a
 * headline, optional compression and time lines, and a table with one row per stream. The small
 * helpers turn numbers into text and pad the columns.
 */
#include "recording_info.h"

#include <algorithm>
#include <cstdio>

#include "readable_file.h"
#include "recording_summary.h"
#include "time_text.h"

namespace recording {

namespace {

std::string bytesText(std::uint64_t n) {
    char buf[32];
    if (n >= 1000000)
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / 1e6);
    else if (n >= 10000)
        std::snprintf(buf, sizeof buf, "%.1f kB", static_cast<double>(n) / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(n));
    return buf;
}

// Samples per second between the first and the last stamp.
std::string rateText(std::uint64_t samples, std::int64_t first, std::int64_t last) {
    // A rate needs two samples and a positive span; this also keeps the division below from a zero
    // divisor. 101 samples across one second are 100 intervals, so the text is 100.0.
    if (samples < 2 || last <= first) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f",
                  static_cast<double>(samples - 1) * 1e9 / static_cast<double>(last - first));
    return buf;
}

// Longer text is kept whole rather than cut, so a column lines up only while its text is shorter
// than the width.
std::string pad(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string describeRecording(const std::string& path) {
    const ReadableFile file(path);
    const RecordingSummary s = readRecordingSummary(file);

    std::string out = path + ": " + bytesText(s.fileSize) + ", " +
                      std::to_string(s.streams.size()) + " channel" +
                      (s.streams.size() == 1 ? "" : "s") + ", " + std::to_string(s.events) +
                      " event" + (s.events == 1 ? "" : "s") + "\n";
    // Without chunks the compressed size is 0, and the ratio would divide by it.
    if (s.compressedBytes > 0) {
        char ratio[64];
        std::snprintf(
            ratio, sizeof ratio, "%.1fx",
            static_cast<double>(s.uncompressedBytes) / static_cast<double>(s.compressedBytes));
        out += "compression: " + std::string(ratio) + " (" + bytesText(s.uncompressedBytes) +
               " of JSON messages in " + std::to_string(s.chunks.size()) + " zstd chunk" +
               (s.chunks.size() == 1 ? "" : "s") + ")\n";
    }
    if (s.haveTotals && s.endNs >= s.startNs)
        out += "recorded: " + formatUtc(s.startNs) + " to " + formatUtc(s.endNs) + " (" +
               formatSeconds(s.endNs - s.startNs) + ")\n";

    bool anyStamp = false;
    std::int64_t first = 0, last = 0;
    for (const StreamSummary& c : s.counts) {
        // A stream without samples keeps stamps of 0, which would drag the earliest stamp back to
        // 1970.
        if (c.samples == 0) continue;
        // The first stream with samples seeds both bounds, as the initial zeros are not real
        // stamps.
        first = anyStamp ? std::min(first, c.firstStampNs) : c.firstStampNs;
        last = anyStamp ? std::max(last, c.lastStampNs) : c.lastStampNs;
        anyStamp = true;
    }
    if (anyStamp && s.haveTotals)
        out += "stamps: " + formatUtc(first) + " to " + formatUtc(last) + " (" +
               formatSeconds(last - first) + ")\n";
    if (!s.haveTotals) out += "totals: none (the file has no recording metadata)\n";

    // Starts at the width of the heading "topic", so short topics do not make the column narrower
    // than its title.
    std::size_t topicWidth = 5;
    for (const Stream& st : s.streams) topicWidth = std::max(topicWidth, st.topic.size());
    out += pad("topic", topicWidth + 2) + pad("type", 16) + pad("length", 8) + pad("samples", 10) +
           pad("rate_hz", 9) + pad("dropped", 9) + "gaps\n";
    for (std::size_t i = 0; i < s.streams.size(); ++i) {
        const Stream& st = s.streams[i];
        // counts runs parallel to streams, so one index serves both.
        const StreamSummary& c = s.counts[i];
        out += pad(st.topic, topicWidth + 2) + pad(st.type, 16) +
               pad(st.length ? std::to_string(st.length) : "-", 8) +
               pad(std::to_string(c.samples), 10) +
               pad(rateText(c.samples, c.firstStampNs, c.lastStampNs), 9) +
               pad(std::to_string(c.totals.dropped), 9) + std::to_string(c.totals.gaps) + "\n";
    }
    return out;
}

}  // namespace recording
