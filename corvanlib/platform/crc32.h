#pragma once

#include <cstddef>
#include <cstdint>

namespace corvan {

// The reflected CRC-32 of zlib and IEEE 802.3 (polynomial 0xEDB88320). Pass 0 to start a
// checksum, or an earlier result to continue it over more bytes.
uint32_t Crc32(uint32_t crc, const void* bytes, uint64_t length);

}  // namespace corvan
