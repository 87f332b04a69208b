// Table-driven CRC-32 (see crc32.h); the table is built at compile time.
#include "crc32.h"

#include <array>

namespace board {

namespace {
constexpr std::array<uint32_t, 256>
crc32_table_make()
{
	std::array<uint32_t, 256> t{};
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t c = i;
		for (int k = 0; k < 8; k++)
			c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
		t[i] = c;
	}
	return t;
}
constexpr auto crc32_table = crc32_table_make();
} // namespace

uint32_t
crc32(const void *data, size_t len, uint32_t crc)
{
	auto p = static_cast<const uint8_t *>(data);
	crc = ~crc;
	while (len--)
		crc = crc32_table[(crc ^ *p++) & 0xff] ^ (crc >> 8);
	return ~crc;
}

} // namespace board
