// Bitmaps: the word operations and shifts against a bit-by-bit model, bit search, regions,
// remapping, counting, and both text forms in both directions, including hostile text.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <kernel/uaccess/user_ptr.h>
#include <lib/bitmap.h>
#include <lib/bitrev.h>
#include <lib/hweight.h>

#include "host_env.h"
#include "kernel_errno.h"

namespace {

using words = std::vector<kernel::u32>;

// Packs a set of bit numbers into 32-bit words: bit 39 lands in word 1 as 1 << 7. Each number in
// the set must be below nbits, because nothing here checks it.
words
map_of(unsigned nbits, const std::set<unsigned> &bits)
{
	// The guard word stays zero unless a bitmap call writes too far, so tests compare map.back()
	// with 0. It also gives a zero-bit map one real word to point at.
	words map(kernel::bits_to_words(nbits) + 1, 0);	// one guard word past the end
	for (unsigned b : bits)
		map[b / 32] |= 1u << (b % 32);
	return map;
}

// Inverse of map_of over the first nbits bits. Callers may pass a whole number of words instead of
// the map's own size, which makes stray bits above the map's end show up in the result.
std::set<unsigned>
bits_of(const words &map, unsigned nbits)
{
	std::set<unsigned> bits;
	for (unsigned b = 0; b < nbits; b++)
		if (map[b / 32] >> (b % 32) & 1)
			bits.insert(b);
	return bits;
}

// A deterministic scatter of bits.
std::set<unsigned>
pattern(unsigned nbits, unsigned seed)
{
	std::set<unsigned> bits;
	// The same arguments give the same set, so a test may call this twice and compare the results.
	// The + 1 keeps seed 0 from starting at zero, and overflow simply wraps in unsigned
	// arithmetic.
	kernel::u32 x = seed * 2654435761u + 1;
	for (unsigned b = 0; b < nbits; b++) {
		x = x * 1103515245u + 12345;
		// About one bit in three is set. The upper half of x is used because the low bits of such
		// a generator repeat after very short periods.
		if ((x >> 16) % 3 == 0)
			bits.insert(b);
	}
	return bits;
}

// Sizes on, just below and just above the 32 and 64 boundaries, plus some partial last words. None
// is zero, and the shift test relies on that when it indexes the last word.
const unsigned sizes[] = {1, 5, 31, 32, 33, 40, 63, 64, 65, 100, 128};

TEST(BitmapTest, ShiftsMatchTheBitModelInPlaceAndNot)
{
	// The shift runs up to the full word capacity, which may exceed nbits: 33 bits are shifted by
	// 0 to 64. From 33 on, both results must be empty.
	for (unsigned nbits : sizes)
		for (unsigned shift = 0; shift <= kernel::bits_to_words(nbits) * 32; shift++) {
			// Junk above nbits in the source must not leak into the result.
			words src = map_of(nbits, pattern(nbits, shift));
			// Sets the unused high bits of the last used word, not the guard. For 40 bits these
			// are bits 40 to 63, and for a multiple of 32 there are none.
			src[kernel::bits_to_words(nbits) - 1] |= ~kernel::bitmap_last_word_mask(nbits);
			std::set<unsigned> right, left;
			// The model moves single bit numbers. With 40 bits and a shift of 3, bit 39 goes right
			// to 36, while to the left it would be 42 and is dropped. Testing b >= shift first
			// keeps the unsigned subtraction from wrapping.
			for (unsigned b : pattern(nbits, shift)) {
				if (b >= shift)
					right.insert(b - shift);
				if (b + shift < nbits)
					left.insert(b + shift);
			}
			// The filler makes any result word that the shift forgets to write visible as wrong
			// bits.
			words dst(src.size(), 0x5a5a5a5a);
			dst.back() = 0xdeadbeef;
			kernel::__bitmap_shift_right(dst.data(), src.data(), shift, nbits);
			// Reads whole words rather than nbits, so the bits above nbits in the last word must
			// come out as zero too.
			EXPECT_EQ(bits_of(dst, kernel::bits_to_words(nbits) * 32), right) << nbits << ">>" << shift;
			EXPECT_EQ(dst.back(), 0xdeadbeefu);
			// dst still holds the right-shifted result, so the left shift must overwrite each word
			// instead of merging into it.
			kernel::__bitmap_shift_left(dst.data(), src.data(), shift, nbits);
			EXPECT_EQ(bits_of(dst, kernel::bits_to_words(nbits) * 32), left) << nbits << "<<" << shift;
			EXPECT_EQ(dst.back(), 0xdeadbeefu);

			// With source and destination the same, a left shift has to work from the highest word
			// down and a right shift from the lowest up. The other order would overwrite words
			// that are still to be read.
			words in_place = src;
			kernel::__bitmap_shift_left(in_place.data(), in_place.data(), shift, nbits);
			EXPECT_EQ(bits_of(in_place, nbits), left);
			// Reloaded because the left shift has already changed this copy.
			in_place = src;
			kernel::__bitmap_shift_right(in_place.data(), in_place.data(), shift, nbits);
			EXPECT_EQ(bits_of(in_place, nbits), right);
		}
}

TEST(BitmapTest, WordOperationsMaskOnlyWhereTheyShould)
{
	// 40 bits use all of word 0 and the low 8 bits of word 1, so the partial last word takes part
	// in each check.
	const unsigned nbits = 40;
	words a = map_of(nbits, {0, 5, 33, 39});
	words b = map_of(nbits, {5, 33});
	words dst(a.size());
	// Sets bit 63 in both maps. Calls that mask must ignore it, although it is equal in a and b
	// and would otherwise survive an and.
	a[1] |= 0x80000000;	// beyond nbits
	b[1] |= 0x80000000;
	// The return value tells whether any bit within nbits is left. Reading back 64 bits then shows
	// that the shared bit 63 was masked out of dst.
	EXPECT_EQ(kernel::__bitmap_and(dst.data(), a.data(), b.data(), nbits), 1);
	EXPECT_EQ(bits_of(dst, 64), (std::set<unsigned>{5, 33}));
	// All of b is in a, so b without a is empty and the answer is 0.
	EXPECT_EQ(kernel::__bitmap_andnot(dst.data(), b.data(), a.data(), nbits), 0);
	EXPECT_EQ(kernel::__bitmap_subset(b.data(), a.data(), nbits), 1);
	EXPECT_EQ(kernel::__bitmap_subset(a.data(), b.data(), nbits), 0);
	EXPECT_EQ(kernel::__bitmap_intersects(a.data(), b.data(), nbits), 1);
	// Bits 0, 5, 33 and 39 count; the stray bit 63 would make it 5.
	EXPECT_EQ(kernel::__bitmap_weight(a.data(), nbits), 4u);
	EXPECT_EQ(kernel::__bitmap_equal(a.data(), a.data(), nbits), 1);
	words full = map_of(nbits, {});
	kernel::bitmap_fill(full.data(), nbits);
	EXPECT_EQ(kernel::__bitmap_full(full.data(), nbits), 1);
	// Fill stops at bit 39, so only the low 8 bits of word 1 are set.
	EXPECT_EQ(full[1], 0xffu);
	// Bit 7 of word 1 is bit 39, the last valid one. Losing just that bit must be enough to make
	// the map not full.
	full[1] &= ~0x80u;
	EXPECT_EQ(kernel::__bitmap_full(full.data(), nbits), 0);
	words junk_only = map_of(nbits, {});
	// Only bits 40 to 63 are set, so the map still counts as empty.
	junk_only[1] = 0xffffff00;
	EXPECT_EQ(kernel::__bitmap_empty(junk_only.data(), nbits), 1);
	// Complement, or and xor work on whole words.
	kernel::__bitmap_complement(dst.data(), junk_only.data(), nbits);
	// The inverse of 0xffffff00 over the whole word.
	EXPECT_EQ(dst[1], 0xffu);
	kernel::__bitmap_xor(dst.data(), a.data(), b.data(), nbits);
	// Word 1 is 0x80000082 in a and 0x80000002 in b, so the stray top bits cancel and only bit 39
	// remains.
	EXPECT_EQ(dst[1], 1u << 7);
}

TEST(BitmapTest, SetAndClearRunsAcrossWords)
{
	// The starts and lengths cover runs inside a word, runs that end exactly on a boundary (31 +
	// 33 = 64), runs over several words, and the empty run, which must change nothing.
	for (unsigned start : {0u, 1u, 31u, 32u, 33u, 60u})
		for (unsigned nr : {0u, 1u, 2u, 31u, 32u, 33u, 64u, 65u}) {
			// The longest run ends at 60 + 65 = 125, so each run fits in the five words and the
			// guard is the sixth.
			const unsigned nbits = 160;
			words map = map_of(nbits, {});
			kernel::bitmap_set(map.data(), start, nr);
			std::set<unsigned> want;
			for (unsigned b = start; b < start + nr; b++)
				want.insert(b);
			EXPECT_EQ(bits_of(map, nbits), want) << start << "+" << nr;
			// Clearing is tested from a full map. Exactly nr bits must go, so a run cut short or
			// one that spills into a neighbour changes the weight.
			kernel::bitmap_fill(map.data(), nbits);
			kernel::bitmap_clear(map.data(), start, nr);
			EXPECT_EQ(kernel::__bitmap_weight(map.data(), nbits), nbits - nr);
			EXPECT_EQ(map.back(), 0u);
		}
}

TEST(BitmapTest, SearchesStopAtSize)
{
	words map = map_of(70, {3, 40, 69});
	// These are bits 70 to 95 of the last word. A search that looked at whole words without a
	// limit would report them.
	map[2] |= 0xffffffc0;	// beyond size 70
	EXPECT_EQ(kernel::find_next_bit(map.data(), 70, 0), 3u);
	EXPECT_EQ(kernel::find_next_bit(map.data(), 70, 4), 40u);
	EXPECT_EQ(kernel::find_next_bit(map.data(), 70, 41), 69u);
	// Here 69 is the size, meaning nothing was found, and not the set bit 69, which lies just
	// outside a 69-bit map.
	EXPECT_EQ(kernel::find_next_bit(map.data(), 69, 41), 69u);
	EXPECT_EQ(kernel::find_next_bit(map.data(), 70, 70), 70u);
	// A start at or past the end gives the size back.
	EXPECT_EQ(kernel::find_next_bit(map.data(), 70, 500), 70u);
	EXPECT_EQ(kernel::find_last_bit(map.data(), 70), 69u);
	EXPECT_EQ(kernel::find_last_bit(map.data(), 69), 40u);
	// The start itself is examined: bit 3 is set, so the next one is the answer.
	EXPECT_EQ(kernel::find_next_zero_bit(map.data(), 70, 3), 4u);
	words ones = map_of(64, {});
	ones[0] = ones[1] = ~0u;
	// No zero below 50 gives the size, as for the other searches.
	EXPECT_EQ(kernel::find_next_zero_bit(ones.data(), 50, 0), 50u);
	words empty = map_of(64, {});
	// The backward search also reports an empty map by returning the size, so 0 stays free to mean
	// bit 0.
	EXPECT_EQ(kernel::find_last_bit(empty.data(), 64), 64u);
	EXPECT_EQ(kernel::find_first_bit(empty.data(), 64), 64u);
}

TEST(BitmapTest, ZeroAreasAndRegions)
{
	// The free runs are 2 to 4, 6 to 11, and 13 upwards.
	words map = map_of(64, {0, 1, 5, 12});
	EXPECT_EQ(kernel::bitmap_find_next_zero_area(map.data(), 64, 0, 3, 0), 2u);
	// The last argument is an alignment mask, so 3 allows only multiples of 4. The run at 4 hits
	// bit 5, and the next candidate, 8 to 11, is free.
	EXPECT_EQ(kernel::bitmap_find_next_zero_area(map.data(), 64, 0, 4, 3), 8u);
	EXPECT_EQ(kernel::bitmap_find_next_zero_area(map.data(), 64, 0, 6, 0), 6u);
	// Bits 13 to 20 would be needed but the map ends at 19. Failure is any value above the size,
	// so callers must compare and not test for one fixed number.
	EXPECT_GT(kernel::bitmap_find_next_zero_area(map.data(), 20, 13, 8, 0), 20u);

	// A 10-bit map with order 2 has room at 0 and 4 only.
	words small = map_of(10, {});
	EXPECT_EQ(kernel::bitmap_find_free_region(small.data(), 10, 2), 0);
	EXPECT_EQ(kernel::bitmap_find_free_region(small.data(), 10, 2), 4);
	// The next aligned start is 8, and 8 to 11 does not fit in 10 bits.
	EXPECT_EQ(kernel::bitmap_find_free_region(small.data(), 10, 2), -kENOMEM);
	EXPECT_EQ(small[0], 0xffu);
	// Releasing takes the same position and order as the allocation, here bits 4 to 7.
	kernel::bitmap_release_region(small.data(), 4, 2);
	EXPECT_EQ(small[0], 0x0fu);
	EXPECT_EQ(kernel::bitmap_allocate_region(small.data(), 4, 1), 0);
	// Bits 4 and 5 are taken, so the four-bit region is refused. The refusal must leave 6 and 7
	// alone, which the 0x3f below confirms.
	EXPECT_EQ(kernel::bitmap_allocate_region(small.data(), 4, 2), -kEBUSY);
	EXPECT_EQ(small[0], 0x3fu);

	// Regions of a word or more cover whole words.
	words big = map_of(128, {});
	// Order 6 is 64 bits, which from position 64 is exactly words 2 and 3.
	EXPECT_EQ(kernel::bitmap_allocate_region(big.data(), 64, 6), 0);
	EXPECT_EQ(big[1], 0u);
	EXPECT_EQ(big[2], ~0u);
	EXPECT_EQ(big[3], ~0u);
	// Takes the remaining words 0 and 1, so the smaller request after it finds the map full.
	EXPECT_EQ(kernel::bitmap_find_free_region(big.data(), 128, 6), 0);
	EXPECT_EQ(kernel::bitmap_find_free_region(big.data(), 128, 5), -kENOMEM);
}

TEST(BitmapTest, RemapOntoAndFold)
{
	const unsigned nbits = 16;
	words old_map = map_of(nbits, {4, 5, 6, 7});
	words new_map = map_of(nbits, {12, 13});
	words src = map_of(nbits, {1, 5, 7});
	words dst(src.size());
	kernel::bitmap_remap(dst.data(), src.data(), old_map.data(), new_map.data(), nbits);
	// 1 is not in old: kept; 5 is old's ordinal 1 -> 13; 7 is ordinal 3 -> 3 mod 2 -> 13.
	EXPECT_EQ(bits_of(dst, nbits), (std::set<unsigned>{1, 13}));
	// 6 has ordinal 2 in the old map, and 2 mod 2 = 0 selects the first bit of the new one.
	EXPECT_EQ(kernel::bitmap_bitremap(6, old_map.data(), new_map.data(), nbits), 12);
	EXPECT_EQ(kernel::bitmap_bitremap(2, old_map.data(), new_map.data(), nbits), 2);
	// The ordinal counts the set bits below the position: 4 and 5 come before 6. A clear or
	// negative position gives -1.
	EXPECT_EQ(kernel::bitmap_bit_ordinal(old_map.data(), 6, nbits), 2);
	EXPECT_EQ(kernel::bitmap_bit_ordinal(old_map.data(), 3, nbits), -1);
	EXPECT_EQ(kernel::bitmap_bit_ordinal(old_map.data(), -1, nbits), -1);
	EXPECT_EQ(kernel::bitmap_nth_set_bit(old_map.data(), 3, nbits), 7);
	// There is no fifth set bit. The answer 0 is also a valid bit number, so a caller has to know
	// the map's weight to tell the two apart.
	EXPECT_EQ(kernel::bitmap_nth_set_bit(old_map.data(), 4, nbits), 0);

	words relmap = map_of(nbits, {2, 3, 9, 11});
	words orig = map_of(nbits, {0, 2});
	// Bit n of the source selects the nth set bit of relmap, counting from 0: 0 gives 2, and 2
	// gives 9.
	kernel::bitmap_onto(dst.data(), orig.data(), relmap.data(), nbits);
	EXPECT_EQ(bits_of(dst, nbits), (std::set<unsigned>{2, 9}));

	// Each bit is taken modulo 4: 2 and 3 stay, 9 becomes 1, and 11 joins 3.
	kernel::bitmap_fold(dst.data(), relmap.data(), 4, nbits);
	EXPECT_EQ(bits_of(dst, nbits), (std::set<unsigned>{1, 2, 3}));
	// A fold size of 0 must give an empty map without dividing by it, and must wipe the previous
	// result.
	kernel::bitmap_fold(dst.data(), relmap.data(), 0, nbits);
	EXPECT_EQ(bits_of(dst, nbits), std::set<unsigned>{});
	// dst the same as the input: left alone.
	kernel::bitmap_remap(src.data(), src.data(), old_map.data(), new_map.data(), nbits);
	EXPECT_EQ(bits_of(src, nbits), (std::set<unsigned>{1, 5, 7}));
}

TEST(BitmapTest, WeightsAndReversal)
{
	EXPECT_EQ(kernel::__sw_hweight32(0xffffffff), 32u);
	EXPECT_EQ(kernel::__sw_hweight32(0x80000001), 2u);
	// Only the low 16 bits count, 0x0f0f; the next line checks the same for 8 bits.
	EXPECT_EQ(kernel::__sw_hweight16(0xffff0f0f), 8u);
	EXPECT_EQ(kernel::__sw_hweight8(0x1ff), 8u);
	EXPECT_EQ(kernel::__sw_hweight64(0xffffffff00000001ull), 33u);
	// Aligning the array makes start 0 to 3 reach each offset within a word. The odd length also
	// leaves bytes over at the end.
	alignas(4) kernel::u8 area[23];
	for (int i = 0; i < 23; i++)
		area[i] = static_cast<kernel::u8>(i * 37);
	for (int start = 0; start < 4; start++) {
		kernel::size_t want = 0;
		for (int i = start; i < 23; i++)
			want += __builtin_popcount(area[i]);
		EXPECT_EQ(kernel::memweight(area + start, 23 - start), want) << start;
	}
	EXPECT_EQ(kernel::byte_rev_table[1], 128);
	EXPECT_EQ(kernel::byte_rev_table[3], 192);
	EXPECT_EQ(kernel::bitrev16(0x0001), 0x8000);
	EXPECT_EQ(kernel::bitrev32(0x00000001), 0x80000000u);
	// Both the byte order and the bits in each byte turn round: 0x78 becomes 0x1e and moves to the
	// front.
	EXPECT_EQ(kernel::bitrev32(0x12345678), 0x1e6a2c48u);
}

std::string
print_hex(const words &map, unsigned nbits)
{
	char buf[256] = {};	// nbits 0 writes nothing at all
	int len = kernel::bitmap_scnprintf(buf, sizeof(buf), map.data(), nbits);
	// The returned length must be the number of characters written, without the NUL.
	EXPECT_EQ(len, static_cast<int>(std::strlen(buf)));
	return buf;
}

std::string
print_list(const words &map, unsigned nbits)
{
	// Left uninitialised, so the call itself must write the NUL, even for an empty map.
	char buf[512];
	int len = kernel::bitmap_scnlistprintf(buf, sizeof(buf), map.data(), nbits);
	EXPECT_EQ(len, static_cast<int>(std::strlen(buf)));
	return buf;
}

TEST(BitmapTextTest, PrintsGroupsAndRanges)
{
	// The highest group comes first and has only as many digits as its bits need, two for bits 32
	// to 39. Lower groups are padded to eight.
	EXPECT_EQ(print_hex(map_of(40, {0, 39}), 40), "80,00000001");
	EXPECT_EQ(print_hex(map_of(64, {32}), 64), "00000001,00000000");
	EXPECT_EQ(print_hex(map_of(5, {0, 4}), 5), "11");
	words junk = map_of(4, {1});
	junk[0] |= 0xf0;	// beyond nbits: not printed
	EXPECT_EQ(print_hex(junk, 4), "2");
	EXPECT_EQ(print_hex(map_of(0, {}), 0), "");
	EXPECT_EQ(print_list(map_of(16, {0, 1, 2, 3, 8}), 16), "0-3,8");
	EXPECT_EQ(print_list(map_of(16, {5}), 16), "5");
	// The range crosses from word 0 into word 1 and must still print as one piece.
	EXPECT_EQ(print_list(map_of(70, {31, 32, 33, 69}), 70), "31-33,69");
	EXPECT_EQ(print_list(map_of(16, {}), 16), "");
}

TEST(BitmapTextTest, PrintingIntoShortBuffersStaysInside)
{
	words map = map_of(64, {0, 2, 4, 6, 8, 40, 41, 42});
	// The full texts are 00000700,00000155 with 17 characters and 0,2,4,6,8,40-42 with 15. Sizes
	// below 18 and 16 therefore cut them short, and the larger ones hold them whole.
	for (unsigned size = 0; size < 20; size++) {
		// The extra character is a sentinel just past the size the printer is told.
		std::vector<char> buf(size + 1, 'X');
		int len = kernel::bitmap_scnprintf(buf.data(), size, map.data(), 64);
		EXPECT_EQ(buf[size], 'X');
		// The length is what was stored, not what the full text would need. With size 0 nothing is
		// written, not even a NUL, so strlen must not run.
		EXPECT_EQ(len, size ? static_cast<int>(std::strlen(buf.data())) : 0);
		// The added term turns the limit into 0 < 1 for size 0.
		EXPECT_LT(len, static_cast<int>(size) + (size == 0));
		len = kernel::bitmap_scnlistprintf(buf.data(), size, map.data(), 64);
		EXPECT_EQ(buf[size], 'X');
		EXPECT_EQ(len, size ? static_cast<int>(std::strlen(buf.data())) : 0);
	}
}

TEST(BitmapTextTest, RoundTripsBothForms)
{
	for (unsigned nbits : sizes)
		for (unsigned seed = 0; seed < 4; seed++) {
			std::set<unsigned> bits = pattern(nbits, seed);
			words map = map_of(nbits, bits);
			words back = map_of(nbits, {});
			std::string hex = print_hex(map, nbits);
			EXPECT_EQ(kernel::__bitmap_parse(hex.data(), hex.size(), back.data(), nbits), 0) << hex;
			EXPECT_EQ(bits_of(back, nbits), bits) << hex;
			std::string list = print_list(map, nbits);
			// Starting from all ones shows that the list parser clears the map before it sets
			// bits. The guard goes back to zero so that it can still be checked.
			back.assign(back.size(), ~0u);
			back.back() = 0;
			EXPECT_EQ(kernel::bitmap_parselist(list.c_str(), back.data(), nbits), 0) << list;
			EXPECT_EQ(bits_of(back, nbits), bits) << list;
			EXPECT_EQ(back.back(), 0u);
		}
}

// One parser input with its expected return value. The bits are compared only when result is 0, so
// rejected rows leave them empty.
struct parse_case {
	const char *text;
	unsigned nbits;
	int result;
	std::set<unsigned> bits;
};

// Parses exactly the text's characters from a buffer of that size, so that reading one
// character too many is caught.
int
parse_exact(const std::string &text, words *map, unsigned nbits, bool list)
{
	std::vector<char> buf(text.begin(), text.end());
	// The user-space form takes a length. The kernel-string form has none and would read past this
	// buffer, which has no NUL.
	if (list)
		return kernel::bitmap_parselist_user(
			kernel::user_ptr<const char>(reinterpret_cast<kernel::uintptr_t>(buf.data())),
			buf.size(), map->data(), nbits);
	return kernel::__bitmap_parse(buf.data(), buf.size(), map->data(), nbits);
}

TEST(BitmapTextTest, HexParserAcceptsAndRejects)
{
	// Groups are read from the most significant down, so 1,2 sets bit 32 and bit 1. Overflow
	// depends on value and not on length: leading zeros and zero groups are accepted, while
	// 100,00000000 needs 41 bits and fails in 40.
	const parse_case cases[] = {
		{" 1,2\n", 64, 0, {32, 1}},
		{"80,00000001", 40, 0, {0, 39}},
		{"0,0,1", 64, 0, {0}},
		{"0,0,0,0,0,1", 32, 0, {0}},
		{"1,00000000", 32, -kEOVERFLOW, {}},
		{"100,00000000", 40, -kEOVERFLOW, {}},
		{"1f", 4, -kEOVERFLOW, {}},
		{"1", 0, -kEOVERFLOW, {}},
		{"123456789", 64, -kEOVERFLOW, {}},
		{"000000001", 64, 0, {0}},
		{"1, 2", 64, -kEINVAL, {}},
		{"1 2", 64, -kEINVAL, {}},
		{"", 64, -kEINVAL, {}},
		{",", 64, -kEINVAL, {}},
		{"1,", 64, 0, {0}},	// a trailing separator ends the text
		{"g", 64, -kEINVAL, {}},
		{"-1", 64, -kEINVAL, {}},
		{"0x1", 64, -kEINVAL, {}},
	};
	for (const parse_case &c : cases) {
		words map = map_of(c.nbits, {});
		EXPECT_EQ(parse_exact(c.text, &map, c.nbits, false), c.result) << '"' << c.text << '"';
		if (!c.result) {
			EXPECT_EQ(bits_of(map, c.nbits), c.bits) << c.text;
		}
	}
	// A NUL ends the text even when the length goes on.
	words map = map_of(64, {});
	// The literal is one digit, a NUL and seven letters, nine characters in all.
	EXPECT_EQ(kernel::__bitmap_parse("3\0garbage", 9, map.data(), 64), 0);
	EXPECT_EQ(bits_of(map, 64), (std::set<unsigned>{0, 1}));
	// Eight digits fill 32 bits exactly. Word 1 must stay zero because it lies outside this
	// shorter map.
	EXPECT_EQ(kernel::__bitmap_parse("ffffffff", 8, map.data(), 32), 0);
	EXPECT_EQ(map[0], ~0u);
	EXPECT_EQ(map[1], 0u);
}

TEST(BitmapTextTest, ListParserAcceptsAndRejects)
{
	// The user form goes through the host's copy routines, so fault settings left by another test
	// have to be cleared first.
	host_double::reset_env();
	// A missing range end reads as 0, so 0- is just bit 0 while 5- is a reversed range. Empty
	// items between commas are skipped, and bit numbers must be below nbits.
	const parse_case cases[] = {
		{"0-3,8\n", 16, 0, {0, 1, 2, 3, 8}},
		{"0-3,8", 16, 0, {0, 1, 2, 3, 8}},
		{" 2 ,5", 16, -kEINVAL, {}},
		{" 2,5 ", 16, 0, {2, 5}},
		{"3-1", 16, -kEINVAL, {}},
		{"-1", 16, -kEINVAL, {}},
		{"5-", 16, -kEINVAL, {}},
		{"0-", 16, 0, {0}},
		{"1-2-3", 16, -kEINVAL, {}},
		{"1,,2", 16, 0, {1, 2}},
		{"", 16, 0, {}},
		{",", 16, 0, {}},
		{"16", 16, -kERANGE, {}},
		{"15", 16, 0, {15}},
		{"0-16", 16, -kERANGE, {}},
		{"1a", 16, -kEINVAL, {}},
		{"+1", 16, -kEINVAL, {}},
		// Numbers too long for 32 bits must not wrap around to small bit numbers.
		{"4294967296", 16, -kERANGE, {}},
		{"4294967297-4294967298", 16, -kERANGE, {}},
		{"0-4294967296", 16, -kERANGE, {}},
		{"99999999999999999999", 16, -kERANGE, {}},
	};
	for (const parse_case &c : cases) {
		words map = map_of(c.nbits, {});
		EXPECT_EQ(parse_exact(c.text, &map, c.nbits, true), c.result) << '"' << c.text << '"';
		if (!c.result) {
			EXPECT_EQ(bits_of(map, c.nbits), c.bits) << c.text;
		}
		// Checked for rejected texts too: a failed parse may leave bits in the map but must not
		// write past it.
		EXPECT_EQ(map.back(), 0u) << c.text;
		// The kernel-string form stops at the newline.
		if (!c.result) {
			words kmap = map_of(c.nbits, {});
			// 9999 is far out of range, so reading past the first newline would turn success into
			// an error.
			std::string text = std::string(c.text) + "\n9999";
			EXPECT_EQ(kernel::bitmap_parselist(text.c_str(), kmap.data(), c.nbits), 0) << c.text;
			EXPECT_EQ(bits_of(kmap, c.nbits), c.bits) << c.text;
		}
	}
}

TEST(BitmapTextTest, UserParsersReportFaults)
{
	host_double::reset_env();
	std::string text = "0-3,8";
	auto user = kernel::user_ptr<const char>(reinterpret_cast<kernel::uintptr_t>(text.data()));
	words map = map_of(16, {});
	// Makes every copy from user space fail, so neither parser gets its first character.
	host_double::copy_faults = true;
	EXPECT_EQ(kernel::bitmap_parselist_user(user, text.size(), map.data(), 16), -kEFAULT);
	EXPECT_EQ(kernel::bitmap_parse_user(user, text.size(), map.data(), 16), -kEFAULT);
	host_double::reset_env();
	// Readable up to the comma: the bits before the fault stay parsed.
	host_double::copy_fault_address = user.unsafe_address() + 4;
	EXPECT_EQ(kernel::bitmap_parselist_user(user, text.size(), map.data(), 16), -kEFAULT);
	EXPECT_EQ(bits_of(map, 16), (std::set<unsigned>{0, 1, 2, 3}));
	std::string hex = "ff,1";
	user = kernel::user_ptr<const char>(reinterpret_cast<kernel::uintptr_t>(hex.data()));
	// Offset 3 is the 1 after the comma, so the fault comes in the second group.
	host_double::copy_fault_address = user.unsafe_address() + 3;
	EXPECT_EQ(kernel::bitmap_parse_user(user, hex.size(), map.data(), 64), -kEFAULT);
	host_double::reset_env();
	// The 64-bit parse uses both words of this map, including the one that served as guard for 16
	// bits.
	EXPECT_EQ(kernel::bitmap_parse_user(user, hex.size(), map.data(), 64), 0);
	EXPECT_EQ(map[0], 1u);
	EXPECT_EQ(map[1], 0xffu);
}

} // namespace
