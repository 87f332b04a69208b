// CRC-32 over bytes, one table lookup per byte. The three 256-entry tables are computed by
// the compiler, so they live in read-only data and need no start-up work or locking.
#include <lib/digest/crc32.h>

namespace kernel {

namespace {

struct crc32_table {
	u32 entry[256];
};

constexpr crc32_table
make_reflected_table(u32 poly)
{
	crc32_table table{};
	for (u32 i = 0; i < 256; i++) {
		u32 c = i;
		for (int bit = 0; bit < 8; bit++)
			c = (c >> 1) ^ ((c & 1) ? poly : 0);
		table.entry[i] = c;
	}
	return table;
}

constexpr crc32_table
make_normal_table(u32 poly)
{
	crc32_table table{};
	for (u32 i = 0; i < 256; i++) {
		u32 c = i << 24;
		for (int bit = 0; bit < 8; bit++)
			c = (c << 1) ^ ((c & 0x80000000u) ? poly : 0);
		table.entry[i] = c;
	}
	return table;
}

constexpr crc32_table crc32_le_table = make_reflected_table(CRC32_POLY_LE);
constexpr crc32_table crc32c_le_table = make_reflected_table(CRC32C_POLY_LE);
constexpr crc32_table crc32_be_table = make_normal_table(CRC32_POLY_BE);

// The stored flash format depends on these exact tables.
static_assert(sizeof(crc32_table) == 1024);
static_assert(crc32_le_table.entry[1] == 0x77073096 && crc32_le_table.entry[255] == 0x2d02ef8d);
static_assert(crc32c_le_table.entry[1] == 0xf26b8303);
static_assert(crc32_be_table.entry[1] == 0x04c11db7);

u32
crc32_reflected(const crc32_table &table, u32 crc, const void *data, size_t len)
{
	const u8 *p = static_cast<const u8 *>(data);
	while (len--)
		crc = (crc >> 8) ^ table.entry[(crc ^ *p++) & 0xff];
	return crc;
}

// x * y modulo the polynomial, both in the reflected representation (bit 31 is x^0).
u32
gf2_multiply(u32 x, u32 y, u32 poly)
{
	u32 product = (x & 1) ? y : 0;
	for (int i = 0; i < 31; i++) {
		product = (product >> 1) ^ ((product & 1) ? poly : 0);
		x >>= 1;
		product ^= (x & 1) ? y : 0;
	}
	return product;
}

} // namespace

u32
crc32_le(u32 crc, const void *data, size_t len)
{
	return crc32_reflected(crc32_le_table, crc, data, len);
}

u32
__crc32c_le(u32 crc, const void *data, size_t len)
{
	return crc32_reflected(crc32c_le_table, crc, data, len);
}

u32
crc32_be(u32 crc, const void *data, size_t len)
{
	const u8 *p = static_cast<const u8 *>(data);
	while (len--)
		crc = (crc << 8) ^ crc32_be_table.entry[((crc >> 24) ^ *p++) & 0xff];
	return crc;
}

u32
crc32_shift_poly(u32 crc, size_t len, u32 poly)
{
	// The odd bytes bit by bit, then whole words by squaring x^32 (which is poly itself in
	// this representation): O(log len) multiplications.
	for (size_t i = 0; i < (len % 4) * 8; i++)
		crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
	size_t n = len / 4;
	u32 power = poly;
	while (n) {
		if (n & 1)
			crc = gf2_multiply(crc, power, poly);
		n >>= 1;
		if (n)
			power = gf2_multiply(power, power, poly);
	}
	return crc;
}

u32
crc32_le_shift(u32 crc, size_t len)
{
	return crc32_shift_poly(crc, len, CRC32_POLY_LE);
}

u32
__crc32c_le_shift(u32 crc, size_t len)
{
	return crc32_shift_poly(crc, len, CRC32C_POLY_LE);
}

} // namespace kernel
