// The AES round tables, computed by the compiler from the field arithmetic rather than
// typed in: GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, the S-box as the multiplicative
// inverse followed by the affine map, and the four table families built from it. All of
// it lands in read-only data.
#include <crypto/aes.h>

namespace kernel {

namespace {

struct aes_table_set {
	u32 ft[4][256];
	u32 fl[4][256];
	u32 it[4][256];
	u32 il[4][256];
};

constexpr u8
gf_double(u8 a)
{
	return static_cast<u8>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
}

constexpr u8
gf_mul(u8 a, u8 b)
{
	u8 product = 0;
	for (; b; b >>= 1, a = gf_double(a))
		if (b & 1)
			product ^= a;
	return product;
}

constexpr u32
rotl32(u32 w, unsigned int bits)
{
	return bits ? (w << bits) | (w >> (32 - bits)) : w;
}

constexpr u8
rotl8(u8 b, unsigned int bits)
{
	return static_cast<u8>((b << bits) | (b >> (8 - bits)));
}

constexpr u32
pack(u8 b0, u8 b1, u8 b2, u8 b3)
{
	return u32(b0) | u32(b1) << 8 | u32(b2) << 16 | u32(b3) << 24;
}

// 3 generates the multiplicative group, so walking its powers gives every inverse: the
// inverse of 3^k is 3^(255-k).
constexpr aes_table_set
aes_build_tables()
{
	u8 power[256] = {};
	u8 log[256] = {};
	u8 p = 1;
	for (int k = 0; k < 255; k++) {
		power[k] = p;
		log[p] = static_cast<u8>(k);
		p = gf_mul(p, 3);
	}

	u8 sbox[256] = {};
	u8 inverse_sbox[256] = {};
	for (int v = 0; v < 256; v++) {
		u8 inv = v ? power[(255 - log[v]) % 255] : 0;
		u8 s = inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63;
		sbox[v] = s;
		inverse_sbox[s] = static_cast<u8>(v);
	}

	aes_table_set t = {};
	for (int v = 0; v < 256; v++) {
		u8 s = sbox[v];
		u8 si = inverse_sbox[v];
		u32 ft = pack(gf_mul(s, 2), s, s, gf_mul(s, 3));
		u32 it = pack(gf_mul(si, 0x0e), gf_mul(si, 0x09), gf_mul(si, 0x0d), gf_mul(si, 0x0b));
		for (int k = 0; k < 4; k++) {
			t.ft[k][v] = rotl32(ft, 8 * k);
			t.it[k][v] = rotl32(it, 8 * k);
			t.fl[k][v] = u32(s) << (8 * k);
			t.il[k][v] = u32(si) << (8 * k);
		}
	}
	return t;
}

constexpr aes_table_set aes_tables = aes_build_tables();

static_assert(aes_tables.ft[0][0] == 0xa56363c6);
static_assert(aes_tables.it[0][0] == 0x50a7f451);
static_assert(aes_tables.fl[0][0x53] == 0xed);

} // namespace

const u32 (&crypto_ft_tab)[4][256] = aes_tables.ft;
const u32 (&crypto_fl_tab)[4][256] = aes_tables.fl;
const u32 (&crypto_it_tab)[4][256] = aes_tables.it;
const u32 (&crypto_il_tab)[4][256] = aes_tables.il;

} // namespace kernel
