// CRC-32 as zlib, PNG and the legacy boot-image format compute it: reflected polynomial
// 0xedb88320, initial value and final XOR all ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace board {

// The CRC of len bytes at data, continuing from crc (0 for a fresh start).
uint32_t crc32(const void *data, size_t len, uint32_t crc = 0);

} // namespace board
