// Half MD4: MD4's three rounds over an eight-word block, eight steps to a round.
// Rounds 2 and 3 add MD4's constants. The word order and shifts of each round are part of
// hashes that users keep (directory indexes on disk), so they must never change.
#include <lib/hash/half_md4.h>

namespace kernel {

namespace {

inline u32
rol32(u32 word, unsigned shift)
{
	return (word << shift) | (word >> (32 - shift));
}

inline u32 md4_f(u32 x, u32 y, u32 z) { return (x & y) | (~x & z); }
inline u32 md4_g(u32 x, u32 y, u32 z) { return (x & y) + ((x ^ y) & z); }
inline u32 md4_h(u32 x, u32 y, u32 z) { return x ^ y ^ z; }

constexpr u32 round2_constant = 0x5a827999;
constexpr u32 round3_constant = 0x6ed9eba1;

struct md4_round {
	u32 (*mix)(u32 x, u32 y, u32 z);
	u32 constant;
	u8 word[8];
	u8 shift[4];
};

const md4_round half_md4_rounds[3] = {
	{md4_f, 0, {0, 1, 2, 3, 4, 5, 6, 7}, {3, 7, 11, 19}},
	{md4_g, round2_constant, {1, 3, 5, 7, 0, 2, 4, 6}, {3, 5, 9, 13}},
	{md4_h, round3_constant, {3, 7, 2, 6, 1, 5, 0, 4}, {3, 9, 11, 15}},
};

// Eight steps; the state rotates (a, b, c, d) → (d, a, b, c) after each, so s[step % 4]
// is the word the step rewrites.
void
run_round(u32 s[4], const md4_round &round, const u32 in[8])
{
	for (unsigned step = 0; step < 8; step++) {
		u32 &a = s[(4 - step % 4) % 4];
		u32 b = s[(5 - step % 4) % 4];
		u32 c = s[(6 - step % 4) % 4];
		u32 d = s[(7 - step % 4) % 4];
		a = rol32(a + round.mix(b, c, d) + in[round.word[step]] + round.constant,
			  round.shift[step % 4]);
	}
}

} // namespace

u32
half_md4_transform(u32 buf[4], const u32 in[8])
{
	u32 s[4] = {buf[0], buf[1], buf[2], buf[3]};

	for (const md4_round &round : half_md4_rounds)
		run_round(s, round, in);
	for (unsigned i = 0; i < 4; i++)
		buf[i] += s[i];
	return buf[1];
}

} // namespace kernel
