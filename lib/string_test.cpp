// String functions at their edges on the board.
#include <kernel/ktest.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Runs the string and memory functions first on small fixed cases with known answers, then over
// sweeps of size, alignment and overlap whose answers come from plain byte loops. For copies,
// moves and fills, two areas start alike, one is changed by the function under test and one by the
// reference, and the whole areas are compared, so a stray write beside the block fails too.
// Comparisons must return exactly the reference's value, not merely its sign. The tests share no
// changing state, so their order does not matter.
KTEST(string, copies_report_what_they_could_not_fit)
{
	char buf[4];
	KTEST_EXPECT_EQ(strlcpy(buf, "abcdef", sizeof buf), size_t(6));
	KTEST_EXPECT_STREQ(buf, "abc");
	// The buffer is already full, so nothing is added; the result is still the length wanted, 3 +
	// 3 = 6.
	KTEST_EXPECT_EQ(strlcat(buf, "xyz", sizeof buf), size_t(6));
	KTEST_EXPECT_STREQ(buf, "abc");
	char empty[1] = {'z'};
	// Size 1 has room for the terminator alone, which must replace the 'z'.
	KTEST_EXPECT_EQ(strlcpy(empty, "abc", 1), size_t(3));
	KTEST_EXPECT_EQ(empty[0], 0);
}

KTEST(string, comparisons_are_unsigned)
{
	const u8 a[] = {0x61, 0x62}, b[] = {0x61, 0x42}, high[] = {0xff}, low[] = {0x01};
	// The exact byte difference is expected, 0x62 - 0x42 = 32, where standard C promises only the
	// sign.
	KTEST_EXPECT_EQ(memcmp(a, b, 2), 32);
	KTEST_EXPECT(memcmp(high, low, 1) > 0);
	KTEST_EXPECT(strcmp("a", "ab") < 0);
	KTEST_EXPECT_EQ(strncmp("abc", "abd", 2), 0);
}

KTEST(string, splitting_and_trimming)
{
	char text[] = "  key=value  ";
	char *s = strim(text);
	KTEST_EXPECT_STREQ(s, "key=value");
	char *key = strsep(&s, "=");
	KTEST_EXPECT_STREQ(key, "key");
	KTEST_EXPECT_STREQ(s, "value");
	// With no '=' left, strsep hands back the remaining "value" and sets s to null, which is how a
	// splitting loop ends.
	KTEST_EXPECT(strsep(&s, "=") != nullptr);
	KTEST_EXPECT(s == nullptr);
}

// The block functions against byte-by-byte references, over every size a few words either
// side of the word loops, every relative alignment of the two ends and both directions of
// overlap. A failure names the first case that differs.
constexpr size_t block_sizes = 71;
// Room on both sides for shifted blocks: the moves below reach down to 12 - 9 = 3 and up to 15 + 8
// + 70 = 93, within the 95 bytes of an area.
constexpr size_t block_slack = 12;
constexpr u8 canary = 0xee;

void
reference_move(u8 *d, const u8 *s, size_t n)
{
	// Going through a separate copy makes the direction of overlap irrelevant. n must not exceed
	// block_sizes.
	u8 copy[block_sizes];
	for (size_t i = 0; i < n; i++)
		copy[i] = s[i];
	for (size_t i = 0; i < n; i++)
		d[i] = copy[i];
}

int
reference_compare(const u8 *a, const u8 *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (a[i] != b[i])
			return a[i] - b[i];
	}
	return 0;
}

void
fill_pattern(u8 *p, size_t n, u8 seed)
{
	// Neighbouring bytes differ by 7 or 8, so a block copied from one byte off shows.
	for (size_t i = 0; i < n; i++)
		p[i] = u8(seed + i * 7 + (i >> 3));
}

struct block_area {
	// The alignment makes offsets 0 to 3 real misalignments within a word.
	alignas(8) u8 bytes[block_sizes + 2 * block_slack];
};

void
fill_canary(block_area &area)
{
	for (u8 &b : area.bytes)
		b = canary;
}

bool
areas_equal(const block_area &a, const block_area &b)
{
	return !reference_compare(a.bytes, b.bytes, sizeof(a.bytes));
}

KTEST(string, copies_and_fills_match_bytes)
{
	for (size_t n = 0; n < block_sizes; n++) {
		for (size_t to = 0; to < 4; to++) {
			for (size_t from = 0; from < 4; from++) {
				block_area src, dst, want;
				fill_pattern(src.bytes, sizeof(src.bytes), u8(n));
				fill_canary(dst);
				fill_canary(want);
				reference_move(want.bytes + to, src.bytes + from, n);
				KTEST_ASSERT_MSG(memcpy(dst.bytes + to, src.bytes + from, n) == dst.bytes + to &&
						areas_equal(dst, want),
					"memcpy of %u bytes at %u from %u", unsigned(n), unsigned(to),
					unsigned(from));
			}
			block_area dst, want;
			fill_canary(dst);
			fill_canary(want);
			for (size_t i = 0; i < n; i++)
				want.bytes[to + i] = 0x81;
			// Only the low byte of the fill value counts: 0x3081 must store 0x81, with no 0x30
			// spread into the words.
			KTEST_ASSERT_MSG(memset(dst.bytes + to, 0x3081, n) == dst.bytes + to &&
					areas_equal(dst, want),
				"memset of %u bytes at %u", unsigned(n), unsigned(to));
		}
	}
}

KTEST(string, overlapping_moves_match_bytes)
{
	// Distances below, at and above a word, in both directions.
	const int distances[] = {-9, -5, -4, -3, -1, 0, 1, 2, 4, 7, 8};
	for (size_t n = 0; n < block_sizes; n++) {
		for (int distance : distances) {
			for (size_t from = block_slack; from < block_slack + 4; from++) {
				block_area got, want;
				fill_pattern(got.bytes, sizeof(got.bytes), u8(n + from));
				want = got;
				u8 *to = got.bytes + from + distance;
				reference_move(want.bytes + from + distance, want.bytes + from, n);
				KTEST_ASSERT_MSG(memmove(to, got.bytes + from, n) == to && areas_equal(got, want),
					"memmove of %u bytes from %u by %d", unsigned(n), unsigned(from),
					distance);
			}
		}
	}
}

KTEST(string, comparisons_match_bytes)
{
	for (size_t n = 0; n < block_sizes; n++) {
		for (size_t at_a = 0; at_a < 4; at_a++) {
			for (size_t at_b = 0; at_b < 4; at_b++) {
				block_area a, b;
				fill_pattern(a.bytes + at_a, n, 0x5a);
				fill_pattern(b.bytes + at_b, n, 0x5a);
				const u8 *p = a.bytes + at_a, *q = b.bytes + at_b;
				KTEST_ASSERT_MSG(memcmp(p, q, n) == 0, "equal %u bytes at %u and %u",
					unsigned(n), unsigned(at_a), unsigned(at_b));
				// A first difference either way, followed by one the other way in the same
				// word: only the first may decide, and bytes compare unsigned.
				for (size_t i = 0; i < n; i++) {
					// The pairs are 0x90 against 0x10 and then the reverse, giving 128 and -128;
					// signed bytes would swap the signs.
					const u8 highs[] = {0x90, 0x10};
					for (u8 high : highs) {
						a.bytes[at_a + i] = high;
						b.bytes[at_b + i] = u8(high ^ 0x80);
						if (i + 1 < n)
							a.bytes[at_a + i + 1] = u8(b.bytes[at_b + i + 1] + (high > 0x80 ? -1 : 1));
						const int want = reference_compare(p, q, n);
						const int got = memcmp(p, q, n);
						KTEST_ASSERT_MSG(got == want,
							"%u bytes at %u and %u, first difference at %u: %d, not %d",
							unsigned(n), unsigned(at_a), unsigned(at_b), unsigned(i), got,
							want);
					}
					// b keeps the 0x90 from the last pass, so a takes b's bytes rather than the
					// old pattern. The prefix is equal again before the difference moves on.
					a.bytes[at_a + i] = b.bytes[at_b + i];
					if (i + 1 < n)
						a.bytes[at_a + i + 1] = b.bytes[at_b + i + 1];
				}
			}
		}
	}
}

// Sizes known when compiling take the paths expanded in line.
template <size_t N>
bool
constant_size_blocks_match(size_t offset)
{
	block_area src, dst, want;
	fill_pattern(src.bytes, sizeof(src.bytes), u8(N));
	dst = want = src;
	// Moving up by one byte overlaps for N above 1: a plain forward copy would overwrite bytes
	// before reading them.
	reference_move(want.bytes + offset + 1, want.bytes + offset, N);
	memmove(dst.bytes + offset + 1, dst.bytes + offset, N);
	if (!areas_equal(dst, want))
		return false;
	reference_move(want.bytes + offset, src.bytes + 3, N);
	memcpy(dst.bytes + offset, src.bytes + 3, N);
	if (!areas_equal(dst, want) || memcmp(dst.bytes + offset, src.bytes + 3, N))
		return false;
	// Size 0 has no last byte, and N - 1 would wrap around.
	if (N) {
		src.bytes[3 + N - 1] = 0x40;
		dst.bytes[offset + N - 1] = 0x41;
		if (memcmp(dst.bytes + offset, src.bytes + 3, N) != 1 ||
		    memcmp(src.bytes + 3, dst.bytes + offset, N) != -1)
			return false;
		// The first byte must now outweigh the difference left in the last: 0xff - 0x01 = 0xfe.
		// For N = 1 they are the same byte.
		dst.bytes[offset] = 0xff;
		src.bytes[3] = 0x01;
		if (memcmp(dst.bytes + offset, src.bytes + 3, N) != 0xfe)
			return false;
	}
	memset(dst.bytes + offset, 0, N);
	// memchr_inv returns null when every byte equals the given one, so null means the block was
	// cleared.
	return !memchr_inv(dst.bytes + offset, 0, N);
}

template <size_t... N>
bool
constant_sizes_match(size_t offset)
{
	// The fold stops at the first size that fails.
	return (constant_size_blocks_match<N>(offset) && ...);
}

KTEST(string, constant_sizes_match_bytes)
{
	for (size_t offset = 0; offset < 4; offset++) {
		// The inner parentheses keep the commas of the size list from splitting the macro's
		// arguments.
		KTEST_ASSERT_MSG((constant_sizes_match<0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 20,
					 31, 32, 40, 63, 64, 65>(offset)),
			"at offset %u", unsigned(offset));
	}
}

} // namespace

} // namespace kernel
