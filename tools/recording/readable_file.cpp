/*
 * Opens a regular file once, records its size then, and serves bounded reads at offsets with
 * pread, which leaves no shared file position between calls.
 */
#include "readable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace recording {

ReadableFile::ReadableFile(const std::string& path) : m_path(path) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        throw std::runtime_error("cannot read " + path + ": not a file");
    }
    m_size = static_cast<std::uint64_t>(st.st_size);
}

ReadableFile::~ReadableFile() { ::close(m_fd); }

bool ReadableFile::read(std::uint64_t offset, std::uint64_t n, mcap::Bytes& out) const {
    // Subtracting after the first test keeps the sum from wrapping: with size 100 and offset 90, n
    // = 20 fails because only 10 bytes remain.
    if (offset > m_size || n > m_size - offset) return false;
    out.resize(n);
    std::uint64_t done = 0;
    while (done < n) {
        const ssize_t got =
            ::pread(m_fd, out.data() + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0)
            throw std::runtime_error("cannot read " + m_path + ": " + std::strerror(errno));
        // Zero means the file has shrunk since its size was taken; without this return the loop
        // would spin.
        if (got == 0) return false;
        done += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace recording
