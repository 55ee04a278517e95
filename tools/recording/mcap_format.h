// The MCAP container as bytes: magic, record opcodes, little-endian fields,
// and a bounds-checked reader over a record's content. Writer and reader of
// recordings share these; nothing here knows what a recording holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace recording::mcap {

inline constexpr unsigned char MAGIC[8] = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};
inline constexpr std::size_t MAGIC_SIZE = sizeof(MAGIC);

enum Op : std::uint8_t {
    HEADER = 0x01,
    FOOTER = 0x02,
    SCHEMA = 0x03,
    CHANNEL = 0x04,
    MESSAGE = 0x05,
    CHUNK = 0x06,
    MESSAGE_INDEX = 0x07,
    CHUNK_INDEX = 0x08,
    STATISTICS = 0x0B,
    METADATA = 0x0C,
    METADATA_INDEX = 0x0D,
    SUMMARY_OFFSET = 0x0E,
    DATA_END = 0x0F,
};

// Opcode and content length in front of every record.
inline constexpr std::size_t RECORD_PREFIX = 1 + 8;
// Footer content: summary start, summary offset start, summary CRC.
inline constexpr std::size_t FOOTER_CONTENT = 8 + 8 + 4;
// Message content before the payload: channel, sequence, log and publish time.
inline constexpr std::size_t MESSAGE_FIELDS = 2 + 4 + 8 + 8;

using Bytes = std::vector<unsigned char>;

// Appending fields; capacity reserved by the caller keeps these free of
// allocation.
inline void putU8(Bytes& b, std::uint8_t v) { b.push_back(v); }
inline void putU16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void putU32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void putU64(Bytes& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void putRaw(Bytes& b, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    b.insert(b.end(), p, p + n);
}
inline void putString(Bytes& b, const std::string& s) {
    putU32(b, static_cast<std::uint32_t>(s.size()));
    putRaw(b, s.data(), s.size());
}
inline void patchU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void patchU64(Bytes& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Starts a record: its opcode and a length patched by endRecord.
inline std::size_t beginRecord(Bytes& b, Op op) {
    putU8(b, op);
    const std::size_t at = b.size();
    putU64(b, 0);
    return at;
}
inline void endRecord(Bytes& b, std::size_t lengthAt) {
    patchU64(b, lengthAt, b.size() - lengthAt - 8);
}
// Starts a map or array: a byte length patched by endGroup.
inline std::size_t beginGroup(Bytes& b) {
    const std::size_t at = b.size();
    putU32(b, 0);
    return at;
}
inline void endGroup(Bytes& b, std::size_t lengthAt) {
    patchU32(b, lengthAt, static_cast<std::uint32_t>(b.size() - lengthAt - 4));
}

inline std::uint64_t loadU64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// A field that runs past the end of its record: the bytes are not a record
// we can read.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the fields of one record's content, refusing to run past its end.
class FieldReader {
  public:
    FieldReader(const unsigned char* data, std::size_t size) : m_p(data), m_left(size) {}

    std::size_t left() const { return m_left; }
    const unsigned char* here() const { return m_p; }

    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)[0]); }
    std::uint16_t u16() {
        const auto* p = take(2);
        return static_cast<std::uint16_t>(p[0] | p[1] << 8);
    }
    std::uint32_t u32() {
        const auto* p = take(4);
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
               std::uint32_t(p[3]) << 24;
    }
    std::uint64_t u64() { return loadU64(take(8)); }
    std::string string() {
        const std::uint32_t n = u32();
        const auto* p = take(n);
        return std::string(reinterpret_cast<const char*>(p), n);
    }
    // The content of a map or array: its own reader.
    FieldReader group() {
        const std::uint32_t n = u32();
        return FieldReader(take(n), n);
    }
    const unsigned char* take(std::size_t n) {
        if (n > m_left) throw FormatError("a record is shorter than its fields");
        const unsigned char* p = m_p;
        m_p += n;
        m_left -= n;
        return p;
    }

  private:
    const unsigned char* m_p;
    std::size_t m_left;
};

}  // namespace recording::mcap
