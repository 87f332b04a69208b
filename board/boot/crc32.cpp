// Table-driven CRC-32 (see crc32.h), eight bytes a step ("slicing by 8": table k holds the
// CRC of a byte followed by k zero bytes); the tables are built at compile time.
#include "crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace board {

namespace {
using crc_tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr crc_tables
crc32_tables_make()
{
	crc_tables t{};
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t c = i;
		for (int k = 0; k < 8; k++)
			c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
		t[0][i] = c;
	}
	for (unsigned k = 1; k < 8; k++)
		for (uint32_t i = 0; i < 256; i++)
			t[k][i] = t[0][t[k - 1][i] & 0xff] ^ (t[k - 1][i] >> 8);
	return t;
}
constexpr crc_tables crc32_tables = crc32_tables_make();
static_assert(std::endian::native == std::endian::little, "the words are read as the host stores them");
} // namespace

uint32_t
crc32(const void *data, size_t len, uint32_t crc)
{
	auto p = static_cast<const uint8_t *>(data);
	const auto &t = crc32_tables;
	crc = ~crc;
	for (; len >= 8; len -= 8, p += 8) {
		uint32_t lo, hi;
		std::memcpy(&lo, p, 4);
		std::memcpy(&hi, p + 4, 4);
		lo ^= crc;
		crc = t[7][lo & 0xff] ^ t[6][(lo >> 8) & 0xff] ^ t[5][(lo >> 16) & 0xff] ^
		      t[4][lo >> 24] ^ t[3][hi & 0xff] ^ t[2][(hi >> 8) & 0xff] ^
		      t[1][(hi >> 16) & 0xff] ^ t[0][hi >> 24];
	}
	while (len--)
		crc = t[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
	return ~crc;
}

} // namespace board
