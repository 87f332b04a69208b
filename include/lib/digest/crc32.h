// Table-driven CRC-32 in three variants and the shift that combines CRCs of concatenated
// pieces. No initial or final inversion is applied: callers wanting the usual convention seed
// with 0xFFFFFFFF and invert the result; the flash file system seeds with 0.
#pragma once

#include <lib/types.h>

namespace kernel {

// Reflected IEEE 802.3, reflected Castagnoli and the unreflected IEEE 802.3 polynomials.
constexpr u32 CRC32_POLY_LE = 0xedb88320;
constexpr u32 CRC32C_POLY_LE = 0x82f63b78;
constexpr u32 CRC32_POLY_BE = 0x04c11db7;

[[nodiscard]] u32 crc32_le(u32 crc, const void *data, size_t len);
[[nodiscard]] u32 __crc32c_le(u32 crc, const void *data, size_t len);
[[nodiscard]] u32 crc32_be(u32 crc, const void *data, size_t len);

// crc times x^(8 * len) modulo the polynomial: the CRC of len more zero bytes. The CRC of
// A followed by B is crc32_le_shift(crc_a, len_b) ^ crc_b, crc_b being seeded with 0.
[[nodiscard]] u32 crc32_shift_poly(u32 crc, size_t len, u32 poly);
[[nodiscard]] u32 crc32_le_shift(u32 crc, size_t len);
[[nodiscard]] u32 __crc32c_le_shift(u32 crc, size_t len);

} // namespace kernel
