/*
 * Writes samples and events as JSON, describes them with JSON schemas, and reads samples back.
 * formatSample and parseSample must agree on the key names and on the spellings for values JSON
 * lacks: null for NaN and 1e999 for infinity. The parser is no general JSON reader; it searches
 * for the keys it needs and takes the values after them. The append helpers add to the caller's
 * string, while formatSample and formatEvent clear it first, so one buffer can serve many
 * messages.
 */
#include "sample_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "mcap_format.h"

namespace recording {

namespace {

constexpr std::int64_t NS_PER_S = 1000000000;

template <typename T>
void appendInteger(T v, std::string& out) {
    // A 64-bit integer takes at most 20 characters, sign included, so to_chars cannot run out of
    // room.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendDouble(double v, std::string& out) {
    if (std::isnan(v)) {
        out += "null";
    } else if (std::isinf(v)) {
        // This is valid JSON number syntax that exceeds the range of a double; parseValue
        // recognises the same spelling.
        out += v > 0 ? "1e999" : "-1e999";
    } else {
        char buf[32];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double.
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, r.ptr);
    }
}

// A TimedLong's value as an integer when it is one.
void appendLong(double v, std::string& out) {
    // Below 9.0e15, just under 2^53, whole doubles are exact and the cast cannot overflow. NaN
    // fails the first test and infinity the second, so both go to appendDouble.
    if (v == std::trunc(v) && std::fabs(v) < 9.0e15)
        appendInteger(static_cast<std::int64_t>(v), out);
    else
        appendDouble(v, out);
}

void appendStamp(std::int64_t ns, std::string& out) {
    std::int64_t sec = ns / NS_PER_S;
    std::int64_t nsec = ns % NS_PER_S;
    // Division truncates toward zero, so times before the epoch need a borrow to keep nsec in 0 to
    // 999999999: -1 ns becomes sec -1, nsec 999999999.
    if (nsec < 0) {
        nsec += NS_PER_S;
        --sec;
    }
    out += "{\"sec\":";
    appendInteger(sec, out);
    out += ",\"nsec\":";
    appendInteger(nsec, out);
    out += '}';
}

const char* skipSpace(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    return p;
}

// The position after `"key":` in the JSON, or null.
const char* afterKey(const char* json, const char* end, const char* key) {
    const std::size_t n = std::strlen(key);
    for (const char* p = json; p + n <= end; ++p) {
        p = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        // Gives up once the key and its closing quote no longer fit before the end, which also
        // keeps the comparison below inside the buffer.
        if (!p || p + n + 2 > end) return nullptr;
        if (std::memcmp(p + 1, key, n) == 0 && p[n + 1] == '"') {
            const char* q = skipSpace(p + n + 2, end);
            // Without the colon the match was a string value and not a key, so the search goes on.
            // The result may equal end, which callers must check before reading it.
            if (q < end && *q == ':') return skipSpace(q + 1, end);
        }
    }
    return nullptr;
}

bool startsWith(const char* p, const char* end, const char* word) {
    const std::size_t n = std::strlen(word);
    return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

const char* parseValue(const char* p, const char* end, double& v) {
    // The special spellings are tried before from_chars, which would reject null and report 1e999
    // as out of range.
    if (startsWith(p, end, "null")) {
        v = std::numeric_limits<double>::quiet_NaN();
        return p + 4;
    }
    if (startsWith(p, end, "1e999")) {
        v = std::numeric_limits<double>::infinity();
        return p + 5;
    }
    if (startsWith(p, end, "-1e999")) {
        v = -std::numeric_limits<double>::infinity();
        return p + 6;
    }
    const auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc()) throw mcap::FormatError("a sample holds a value that is not a number");
    return r.ptr;
}

}  // namespace

// A stamp of 1500000000 ns, seq 7 and values 1 and 2.5 give
// {"header":{"stamp":{"sec":1,"nsec":500000000},"seq":7},"data":[1,2.5]}. With integer set, data
// is the first value alone, or 0 when there is none.
void formatSample(const Sample& sample, bool integer, std::string& out) {
    out.clear();
    out += "{\"header\":{\"stamp\":";
    appendStamp(sample.stampNs, out);
    out += ",\"seq\":";
    appendInteger(sample.seq, out);
    out += "},\"data\":";
    if (integer) {
        appendLong(sample.values.empty() ? 0.0 : sample.values[0], out);
    } else {
        out += '[';
        for (std::size_t i = 0; i < sample.values.size(); ++i) {
            if (i) out += ',';
            appendDouble(sample.values[i], out);
        }
        out += ']';
    }
    out += '}';
}

void appendJsonString(const std::string& text, std::string& out) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        // Where char is signed, bytes of UTF-8 text from 0x80 up would be negative and be escaped
        // as control characters.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

void formatEvent(const Event& event, std::string& out) {
    out.clear();
    out += "{\"time\":";
    appendStamp(event.timeNs, out);
    out += ",\"topic\":";
    appendJsonString(event.topic, out);
    out += ",\"kind\":";
    appendJsonString(event.kind, out);
    out += ",\"text\":";
    appendJsonString(event.text, out);
    out += ",\"count\":";
    appendInteger(event.count, out);
    out += '}';
}

namespace {

const char* const STAMP_SCHEMA =
    "{\"type\":\"object\",\"properties\":{\"sec\":{\"type\":\"integer\"},"
    "\"nsec\":{\"type\":\"integer\",\"minimum\":0,\"maximum\":999999999}}}";

}  // namespace

std::string sampleSchema(const std::string& type, std::size_t length) {
    std::string data;
    if (type == TIMED_LONG) {
        data = "{\"type\":\"integer\"}";
    } else {
        data =
            "{\"type\":\"array\",\"description\":\"null stands for NaN, 1e999 for infinity\","
            "\"items\":{\"type\":\"number\"}";
        // A length of 0 means no single length, so the array is left without bounds.
        if (length > 0) {
            const std::string n = std::to_string(length);
            data += ",\"minItems\":" + n + ",\"maxItems\":" + n;
        }
        data += '}';
    }
    std::string schema = "{\"title\":";
    appendJsonString(type, schema);
    schema +=
        ",\"type\":\"object\",\"properties\":{\"header\":{\"type\":\"object\",\"properties\":{"
        "\"stamp\":";
    schema += STAMP_SCHEMA;
    schema +=
        ",\"seq\":{\"type\":\"integer\"}},\"required\":[\"stamp\",\"seq\"]},\"data\":" + data +
        "},\"required\":[\"header\",\"data\"]}";
    return schema;
}

std::string eventSchema() {
    return std::string("{\"title\":\"") + EVENT_SCHEMA +
           "\",\"type\":\"object\",\"properties\":{\"time\":" + STAMP_SCHEMA +
           ",\"topic\":{\"type\":\"string\"},\"kind\":{\"type\":\"string\"},"
           "\"text\":{\"type\":\"string\"},\"count\":{\"type\":\"integer\"}}}";
}

// Fills only seq and values; stream, stampNs and receiptNs keep what the caller put there. A throw
// can leave the sample partly filled.
void parseSample(const char* json, std::size_t size, Sample& sample) {
    const char* end = json + size;
    const char* seq = afterKey(json, end, "seq");
    if (!seq) throw mcap::FormatError("a sample has no sequence number");
    if (std::from_chars(seq, end, sample.seq).ec != std::errc())
        throw mcap::FormatError("a sample's sequence number is not a number");
    const char* p = afterKey(json, end, "data");
    if (!p || p == end) throw mcap::FormatError("a sample has no data");
    // Drops the values of an earlier sample when the caller reuses the object.
    sample.values.clear();
    double v = 0;
    // A bare value is the form formatSample writes for integers; it becomes a single entry.
    if (*p != '[') {
        parseValue(p, end, v);
        sample.values.push_back(v);
        return;
    }
    p = skipSpace(p + 1, end);
    // An empty array has to be caught here, as the loop expects a value first.
    if (p < end && *p == ']') return;
    for (;;) {
        p = skipSpace(parseValue(p, end, v), end);
        sample.values.push_back(v);
        if (p < end && *p == ',') {
            p = skipSpace(p + 1, end);
        } else if (p < end && *p == ']') {
            return;
        } else {
            throw mcap::FormatError("a sample's data does not end");
        }
    }
}

}  // namespace recording
