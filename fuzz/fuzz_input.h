// What the fuzz targets share: reading values out of the fuzzer's bytes, and
// the check that turns a broken property into a crash the fuzzer reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

// Reads the input front to back; past its end every read gives zeros.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_at >= m_size; }
    std::uint8_t byte() { return empty() ? 0 : m_data[m_at++]; }

    // A double that is finite and of ordinary size most of the time (up to
    // +-1e3, +-1e6 or +-1e300), so that it passes the checks and reaches the
    // arithmetic; one in sixteen is any 64-bit pattern (NaN, infinities,
    // denormals, the largest doubles).
    double value() {
        const std::uint8_t mode = byte();
        if (mode >= 240) {
            std::uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
            double v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
        static const double scales[] = {1.0, 1e3, 1e6, 1e300};
        const std::int16_t raw = static_cast<std::int16_t>(byte() << 8 | byte());
        return raw / 32768.0 * scales[mode % 4];
    }

    // A piece of text of up to 63 bytes, its length first.
    std::string text() {
        std::string s(byte() % 64, '\0');
        for (char& ch : s) ch = static_cast<char>(byte());
        return s;
    }

    // The rest of the input as text.
    std::string rest() {
        std::string s(reinterpret_cast<const char*>(m_data) + m_at,
                      reinterpret_cast<const char*>(m_data) + m_size);
        m_at = m_size;
        return s;
    }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// Splits text at every `separator`.
inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (char ch : text) {
        if (ch == separator)
            parts.emplace_back();
        else
            parts.back() += ch;
    }
    return parts;
}

// A property that must hold for every input: abort (the fuzzer keeps the
// input as a crash) with what was broken.
inline void require(bool holds, const std::string& what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz: property broken: %s\n", what.c_str());
    std::abort();
}

}  // namespace fuzz
