// The MD5 block compression: four rounds of sixteen steps with the standard's constants and
// rotations. Stateless apart from the caller's words; no locking.
#include <lib/digest/cryptohash.h>

namespace kernel {

namespace {

// Mixes one 64-byte block into a four-word MD5 state. Each step combines a round function, a
// message word and a constant, then rotates the sum and adds a neighbouring word; md5_transform
// runs 64 of them on local copies before adding these to the state. Rotation counts must stay
// within 1 to 31, since a shift by 32 is undefined; the steps use 4 to 23.
inline u32 rotl(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

// Bitwise choice without a branch: where x has a 1 the result takes y's bit, elsewhere z's.
inline u32 f1(u32 x, u32 y, u32 z) { return z ^ (x & (y ^ z)); }
// The same choice with z as selector: x's bit where z is 1, y's where it is 0.
inline u32 f2(u32 x, u32 y, u32 z) { return f1(z, x, y); }
inline u32 f3(u32 x, u32 y, u32 z) { return x ^ y ^ z; }
inline u32 f4(u32 x, u32 y, u32 z) { return y ^ (x | ~z); }

// F is a template argument, so each round's function is known at compile time and can be inlined.
// Additions wrap modulo 2^32, as MD5 requires.
template <u32 (*F)(u32, u32, u32)>
inline void
step(u32 &w, u32 x, u32 y, u32 z, u32 in, int s)
{
	w += F(x, y, z) + in;
	w = rotl(w, s) + x;
}

} // namespace

// Takes 16 message words already in little-endian interpretation; padding, the length field and
// the initial state are the caller's job. Blocks of a longer message must be passed in order,
// because each result is the next one's starting state.
void
md5_transform(u32 *state, const u32 *in)
{
	u32 a = state[0], b = state[1], c = state[2], d = state[3];

	// The argument order rotates instead of the values: successive steps update a, d, c and b,
	// each using the words just changed, so the calls cannot be reordered.
	step<f1>(a, b, c, d, in[0] + 0xd76aa478, 7);
	step<f1>(d, a, b, c, in[1] + 0xe8c7b756, 12);
	step<f1>(c, d, a, b, in[2] + 0x242070db, 17);
	step<f1>(b, c, d, a, in[3] + 0xc1bdceee, 22);
	step<f1>(a, b, c, d, in[4] + 0xf57c0faf, 7);
	step<f1>(d, a, b, c, in[5] + 0x4787c62a, 12);
	step<f1>(c, d, a, b, in[6] + 0xa8304613, 17);
	step<f1>(b, c, d, a, in[7] + 0xfd469501, 22);
	step<f1>(a, b, c, d, in[8] + 0x698098d8, 7);
	step<f1>(d, a, b, c, in[9] + 0x8b44f7af, 12);
	step<f1>(c, d, a, b, in[10] + 0xffff5bb1, 17);
	step<f1>(b, c, d, a, in[11] + 0x895cd7be, 22);
	step<f1>(a, b, c, d, in[12] + 0x6b901122, 7);
	step<f1>(d, a, b, c, in[13] + 0xfd987193, 12);
	step<f1>(c, d, a, b, in[14] + 0xa679438e, 17);
	step<f1>(b, c, d, a, in[15] + 0x49b40821, 22);

	// Message words now advance by 5 from 1, modulo 16: 1, 6, 11, 0 and so on.
	step<f2>(a, b, c, d, in[1] + 0xf61e2562, 5);
	step<f2>(d, a, b, c, in[6] + 0xc040b340, 9);
	step<f2>(c, d, a, b, in[11] + 0x265e5a51, 14);
	step<f2>(b, c, d, a, in[0] + 0xe9b6c7aa, 20);
	step<f2>(a, b, c, d, in[5] + 0xd62f105d, 5);
	step<f2>(d, a, b, c, in[10] + 0x02441453, 9);
	step<f2>(c, d, a, b, in[15] + 0xd8a1e681, 14);
	step<f2>(b, c, d, a, in[4] + 0xe7d3fbc8, 20);
	step<f2>(a, b, c, d, in[9] + 0x21e1cde6, 5);
	step<f2>(d, a, b, c, in[14] + 0xc33707d6, 9);
	step<f2>(c, d, a, b, in[3] + 0xf4d50d87, 14);
	step<f2>(b, c, d, a, in[8] + 0x455a14ed, 20);
	step<f2>(a, b, c, d, in[13] + 0xa9e3e905, 5);
	step<f2>(d, a, b, c, in[2] + 0xfcefa3f8, 9);
	step<f2>(c, d, a, b, in[7] + 0x676f02d9, 14);
	step<f2>(b, c, d, a, in[12] + 0x8d2a4c8a, 20);

	// Here the index advances by 3 from 5: 5, 8, 11, 14, 1.
	step<f3>(a, b, c, d, in[5] + 0xfffa3942, 4);
	step<f3>(d, a, b, c, in[8] + 0x8771f681, 11);
	step<f3>(c, d, a, b, in[11] + 0x6d9d6122, 16);
	step<f3>(b, c, d, a, in[14] + 0xfde5380c, 23);
	step<f3>(a, b, c, d, in[1] + 0xa4beea44, 4);
	step<f3>(d, a, b, c, in[4] + 0x4bdecfa9, 11);
	step<f3>(c, d, a, b, in[7] + 0xf6bb4b60, 16);
	step<f3>(b, c, d, a, in[10] + 0xbebfbc70, 23);
	step<f3>(a, b, c, d, in[13] + 0x289b7ec6, 4);
	step<f3>(d, a, b, c, in[0] + 0xeaa127fa, 11);
	step<f3>(c, d, a, b, in[3] + 0xd4ef3085, 16);
	step<f3>(b, c, d, a, in[6] + 0x04881d05, 23);
	step<f3>(a, b, c, d, in[9] + 0xd9d4d039, 4);
	step<f3>(d, a, b, c, in[12] + 0xe6db99e5, 11);
	step<f3>(c, d, a, b, in[15] + 0x1fa27cf8, 16);
	step<f3>(b, c, d, a, in[2] + 0xc4ac5665, 23);

	// The last round advances by 7 from 0: 0, 7, 14, 5.
	step<f4>(a, b, c, d, in[0] + 0xf4292244, 6);
	step<f4>(d, a, b, c, in[7] + 0x432aff97, 10);
	step<f4>(c, d, a, b, in[14] + 0xab9423a7, 15);
	step<f4>(b, c, d, a, in[5] + 0xfc93a039, 21);
	step<f4>(a, b, c, d, in[12] + 0x655b59c3, 6);
	step<f4>(d, a, b, c, in[3] + 0x8f0ccc92, 10);
	step<f4>(c, d, a, b, in[10] + 0xffeff47d, 15);
	step<f4>(b, c, d, a, in[1] + 0x85845dd1, 21);
	step<f4>(a, b, c, d, in[8] + 0x6fa87e4f, 6);
	step<f4>(d, a, b, c, in[15] + 0xfe2ce6e0, 10);
	step<f4>(c, d, a, b, in[6] + 0xa3014314, 15);
	step<f4>(b, c, d, a, in[13] + 0x4e0811a1, 21);
	step<f4>(a, b, c, d, in[4] + 0xf7537e82, 6);
	step<f4>(d, a, b, c, in[11] + 0xbd3af235, 10);
	step<f4>(c, d, a, b, in[2] + 0x2ad7d2bb, 15);
	step<f4>(b, c, d, a, in[9] + 0xeb86d391, 21);

	// Adding the old state keeps the block function from being undone by running the steps
	// backwards.
	state[0] += a;
	state[1] += b;
	state[2] += c;
	state[3] += d;
}

} // namespace kernel
