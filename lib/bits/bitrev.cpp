// Bit reversal: a compile-time table of the 256 reversed bytes, combined for wider values.
#include <lib/bitrev.h>

namespace kernel {

namespace {

// Reverses 16- and 32-bit values by looking up each byte and swapping the byte positions; bitrev32
// does so through two bitrev16 calls on its halves.
struct byte_table {
	u8 entry[256];
};

constexpr byte_table
make_byte_rev_table()
{
	byte_table table{};
	for (unsigned i = 0; i < 256; i++) {
		unsigned r = 0;
		for (unsigned bit = 0; bit < 8; bit++)
			if (i & (1u << bit))
				r |= 0x80u >> bit;
		table.entry[i] = static_cast<u8>(r);
	}
	return table;
}

constexpr byte_table reversed = make_byte_rev_table();
static_assert(reversed.entry[1] == 128 && reversed.entry[2] == 64 && reversed.entry[3] == 192);

} // namespace

// A namespace-scope const has internal linkage by default; this prior extern declaration lets
// other translation units link to the table.
extern const u8 byte_rev_table[256];
const u8 byte_rev_table[256] = {
#define R(i) reversed.entry[i]
#define R4(i) R(i), R(i + 1), R(i + 2), R(i + 3)
#define R16(i) R4(i), R4(i + 4), R4(i + 8), R4(i + 12)
#define R64(i) R16(i), R16(i + 16), R16(i + 32), R16(i + 48)
	R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R16
#undef R4
#undef R
};

u16
bitrev16(u16 x)
{
	// The low byte's reversal becomes the high byte: 0x0001 gives 0x80 << 8, or 0x8000.
	return static_cast<u16>((byte_rev_table[x & 0xff] << 8) | byte_rev_table[x >> 8]);
}

u32
bitrev32(u32 x)
{
	return (u32(bitrev16(static_cast<u16>(x & 0xffff))) << 16) |
	       bitrev16(static_cast<u16>(x >> 16));
}

} // namespace kernel
