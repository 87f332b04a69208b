// CRC-64 of the .xz check field, table-driven with a table made at compile time.
#include <lib/xz.h>

namespace kernel {
namespace {

constexpr u64 CRC64_POLY = 0xc96c5795d7870f42ULL;

struct crc64_table {
	u64 v[256];
	constexpr crc64_table() : v()
	{
		for (unsigned i = 0; i < 256; i++) {
			u64 r = i;
			for (int k = 0; k < 8; k++)
				r = (r >> 1) ^ ((r & 1) ? CRC64_POLY : 0);
			v[i] = r;
		}
	}
};

constexpr crc64_table table;

} // namespace

u64
xz_crc64(u64 crc, const void *data, size_t len)
{
	const u8 *p = static_cast<const u8 *>(data);
	crc = ~crc;
	while (len--)
		crc = table.v[(crc ^ *p++) & 0xff] ^ (crc >> 8);
	return ~crc;
}

} // namespace kernel
