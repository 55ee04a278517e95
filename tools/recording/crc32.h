// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320), as MCAP files use it
// for chunk data and the summary. Incremental: pass the previous result to
// continue over more bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace recording {

std::uint32_t crc32(const void* data, std::size_t size, std::uint32_t previous = 0);

}  // namespace recording
