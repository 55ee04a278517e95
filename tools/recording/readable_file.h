// A file read at offsets (pread), closed with the object.
#pragma once

#include <cstdint>
#include <string>

#include "mcap_format.h"

namespace recording {

class ReadableFile {
  public:
    // Throws std::runtime_error when the file cannot be opened.
    explicit ReadableFile(const std::string& path);
    ~ReadableFile();
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;

    const std::string& path() const { return m_path; }
    std::uint64_t size() const { return m_size; }
    // Replaces `out` with `n` bytes from `offset`; false when the file ends
    // first.
    bool read(std::uint64_t offset, std::uint64_t n, mcap::Bytes& out) const;

  private:
    std::string m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

}  // namespace recording
