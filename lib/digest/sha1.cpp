// The SHA-1 block compression: eighty steps over a message schedule kept as a rolling window
// of sixteen words in the caller's work area (word t in slot t mod 16), so no 80-word array
// sits on the small kernel stack. Stateless apart from the caller's words; no locking.
#include <lib/digest/cryptohash.h>

namespace kernel {

namespace {

inline u32 rotl(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

inline u32
load_be32(const u8 *p)
{
	return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3];
}

// Schedule word t: the data for t < 16, then the rotated XOR of four earlier words.
inline u32
schedule(u32 *w, const u8 *data, int t)
{
	u32 v;
	if (t < 16)
		v = load_be32(data + 4 * t);
	else
		v = rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
	w[t & 15] = v;
	return v;
}

inline u32
step_function(int t, u32 b, u32 c, u32 d)
{
	if (t < 20)
		return (d ^ (b & (c ^ d))) + 0x5a827999;
	if (t < 40)
		return (b ^ c ^ d) + 0x6ed9eba1;
	if (t < 60)
		return ((b & c) + (d & (b ^ c))) + 0x8f1bbcdc;
	return (b ^ c ^ d) + 0xca62c1d6;
}

} // namespace

void
sha_transform(u32 *state, const u8 *data, u32 *work)
{
	u32 a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

	// Unrolled whole, each step's function, constant and schedule slots are fixed and the
	// five-word rotation is only a renaming of registers: less than half the instructions
	// of the rolled loop.
#pragma GCC unroll 80
	for (int t = 0; t < 80; t++) {
		u32 temp = rotl(a, 5) + step_function(t, b, c, d) + e + schedule(work, data, t);
		e = d;
		d = c;
		c = rotl(b, 30);
		b = a;
		a = temp;
	}

	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
	state[4] += e;
}

void
sha1_state_init(u32 *state)
{
	state[0] = 0x67452301;
	state[1] = 0xefcdab89;
	state[2] = 0x98badcfe;
	state[3] = 0x10325476;
	state[4] = 0xc3d2e1f0;
}

} // namespace kernel
