// Sorting, searching, 64-bit division and the small arithmetic helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <kernel/time/jiffies.h>
#include <lib/ratelimit.h>
#include <lib/decompress.h>
#include <lib/div64.h>
#include <lib/math.h>
#include <lib/list/list_sort.h>
#include <lib/sort.h>

#include "host_env.h"

namespace {

// Compares instead of subtracting, so the result cannot overflow; x > y yields 1 or 0 once the
// smaller case is gone.
int
compare_int(const void *a, const void *b)
{
	int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
	return x < y ? -1 : x > y;
}

// Three single bytes need no padding, which gives an element size that is no machine word and must
// be swapped whole.
struct triple {
	unsigned char bytes[3];
};

int
compare_triple(const void *a, const void *b)
{
	return std::memcmp(a, b, 3);
}

TEST(sort, random_arrays_of_any_element_size_come_out_ordered)
{
	std::mt19937 rng(7);
	// The counts include an empty array and a single element, where there is nothing to swap, and
	// the fixed seed makes a failure repeatable.
	for (size_t n : {0u, 1u, 2u, 3u, 10u, 257u, 1000u}) {
		// Values run from -50 to 49, so the longer arrays contain many duplicates. Equal ints
		// cannot be told apart, which lets the result be compared with std::sort without asking
		// for stability.
		std::vector<int> v(n);
		for (auto &x : v)
			x = int(rng() % 100) - 50;
		std::vector<int> expected = v;
		std::sort(expected.begin(), expected.end());
		kernel::sort(v.data(), n, sizeof(int), compare_int, nullptr);
		EXPECT_EQ(v, expected) << n;

		std::vector<triple> t(n);
		for (auto &x : t)
			for (auto &b : x.bytes)
				b = static_cast<unsigned char>(rng());
		kernel::sort(t.data(), n, sizeof(triple), compare_triple, nullptr);
		EXPECT_TRUE(std::is_sorted(t.begin(), t.end(), [](const triple &a, const triple &b) {
			return compare_triple(&a, &b) < 0;
		})) << n;
	}
}

TEST(sort, bsearch_finds_members_only)
{
	int sorted[] = {1, 3, 5, 7};
	for (int key : {1, 3, 5, 7}) {
		auto *found = static_cast<int *>(kernel::bsearch(&key, sorted, 4, sizeof(int), compare_int));
		ASSERT_NE(found, nullptr);
		EXPECT_EQ(*found, key);
	}
	// One key lies below the range, one in a gap and one above it, so the search runs out at both
	// ends and in the middle.
	for (int key : {0, 2, 8})
		EXPECT_EQ(kernel::bsearch(&key, sorted, 4, sizeof(int), compare_int), nullptr);
	// The key is in the array, but a count of 0 must hide it.
	int key = 1;
	EXPECT_EQ(kernel::bsearch(&key, sorted, 0, sizeof(int), compare_int), nullptr);
}

TEST(div64, sixty_four_bit_divisions)
{
	kernel::u64 n = ~0ull;
	EXPECT_EQ(kernel::__div64_32(&n, 10), 5u);
	EXPECT_EQ(n, 1844674407370955161ull);
	kernel::s32 rem;
	EXPECT_EQ(kernel::div_s64_rem(-7, 2, &rem), -3);
	EXPECT_EQ(rem, -1);
	EXPECT_EQ(kernel::div64_s64(-7, -2), 3);
	EXPECT_EQ(kernel::div64_s64(7, -2), -3);
	// The divisor needs more than 32 bits, and the division is exact because (2^32 - 1) * (2^32 +
	// 1) = 2^64 - 1.
	EXPECT_EQ(kernel::div64_u64(~0ull, (1ull << 32) + 1), 4294967295ull);
	std::mt19937_64 rng(3);
	for (int i = 0; i < 10000; i++) {
		// Shifting by 0 to 63 bits spreads the divisors over many magnitudes, on both sides of the
		// 32-bit boundary. A large shift can leave zero, which is skipped because the host's a / b
		// would be undefined.
		kernel::u64 a = rng(), b = rng() >> (rng() % 64);
		if (!b)
			continue;
		kernel::u64 r;
		ASSERT_EQ(kernel::div64_u64_rem(a, b, &r), a / b) << a << " / " << b;
		ASSERT_EQ(r, a % b);
	}
	kernel::u64 r64;
	// 2500000123 is 2 * 1000000000 + 500000123.
	EXPECT_EQ(kernel::iter_div_u64_rem(2500000123ull, 1000000000, &r64), 2u);
	EXPECT_EQ(r64, 500000123ull);
}

TEST(div64, by_1000_equals_the_hardware_divide)
{
	// Random magnitudes, each with its nearest multiples of 1000 and their neighbours.
	std::mt19937_64 rng(1000);
	for (int i = 0; i < 1000000; i++) {
		const kernel::u64 x = rng() >> (rng() % 64);
		// For x = 12345 the multiple is 12000, and its neighbours 11999 and 12999 must give 11 and
		// 12. When x is below 1000 the multiple is 0 and subtracting 1 wraps to the largest u64,
		// so that end is covered as well.
		const kernel::u64 multiple = x / 1000 * 1000;
		for (const kernel::u64 n : {x, multiple - 1, multiple, multiple + 999})
			ASSERT_EQ(kernel::div_u64_by_1000(n), n / 1000) << n;
	}
}

TEST(math, small_helpers)
{
	// Roots are rounded down: 15 gives 3, and 0xffffffff gives 65535 because 65536 squared is one
	// more.
	struct { unsigned long x, root; } roots[] = {
		{0, 0}, {1, 1}, {3, 1}, {4, 2}, {15, 3}, {16, 4}, {0xffffffff, 65535}};
	for (auto c : roots)
		EXPECT_EQ(kernel::int_sqrt(c.x), c.root) << c.x;
	EXPECT_EQ(kernel::gcd(12, 18), 6u);
	// Zero arguments have results of their own: gcd(0, 0) is 0, and lcm(0, 5) returns the nonzero
	// argument instead of 0.
	EXPECT_EQ(kernel::gcd(0, 0), 0u);
	EXPECT_EQ(kernel::lcm(4, 6), 12u);
	EXPECT_EQ(kernel::lcm(0, 5), 5u);
	// Each hex digit stands for one decimal digit, so 0x59 is 5 * 10 + 9 = 59.
	EXPECT_EQ(kernel::_bcd2bin(0x59), 59u);
	EXPECT_EQ(kernel::_bin2bcd(59), 0x59);
}

TEST(decompress, formats_are_named_and_only_xz_is_unpacked)
{
	const kernel::u8 gzip[] = {0x1f, 0x8b}, xz[] = {0xfd, 0x37}, unknown[] = {0, 0};
	const char *name = "untouched";
	// One byte is too short to compare, and the name is left as it was. An unknown pair of bytes,
	// further down, sets the name to null instead.
	EXPECT_EQ(kernel::decompressor_find_by_magic(gzip, 1, &name), nullptr);
	EXPECT_STREQ(name, "untouched");
	// A null result does not mean an unknown format: gzip is named although no function is
	// returned for it.
	EXPECT_EQ(kernel::decompressor_find_by_magic(gzip, 2, &name), nullptr);
	EXPECT_STREQ(name, "gzip");
	EXPECT_EQ(kernel::decompressor_find_by_magic(xz, 2, &name), &kernel::unxz);
	EXPECT_STREQ(name, "xz");
	EXPECT_EQ(kernel::decompressor_find_by_magic(unknown, 2, &name), nullptr);
	EXPECT_EQ(name, nullptr);
}

namespace {

// An xz stream (CRC64 check, 64 KiB dictionary) of 40 lines of the fox sentence.
const kernel::u8 fox_xz[] = {
	0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00, 0x00, 0x04, 0xe6, 0xd6, 0xb4, 0x46, 0x02, 0x00, 0x21,
	0x01, 0x08, 0x00, 0x00, 0x00, 0xd8, 0x0f, 0x23, 0x13, 0xe0, 0x06, 0xdf, 0x00, 0x3b, 0x5d,
	0x00, 0x3a, 0x1a, 0x08, 0xce, 0x76, 0xc7, 0xe5, 0xe9, 0xd6, 0x07, 0x34, 0xc3, 0xd1, 0x0e,
	0xbf, 0xce, 0x55, 0xe1, 0xaa, 0xbd, 0xe0, 0xe4, 0x8f, 0x98, 0x01, 0xdd, 0x8d, 0xe5, 0x07,
	0x54, 0x9e, 0x65, 0x25, 0x5f, 0x27, 0x3a, 0x6a, 0x7e, 0xb4, 0xd3, 0x48, 0xfe, 0x50, 0xfe,
	0x61, 0x1f, 0xd2, 0x15, 0x38, 0x17, 0x67, 0x1f, 0x58, 0xf5, 0x6a, 0x99, 0x0e, 0x00, 0x00,
	0x00, 0x00, 0x3f, 0xef, 0xb3, 0xa5, 0x1b, 0x0d, 0x66, 0xe3, 0x00, 0x01, 0x57, 0xe0, 0x0d,
	0x00, 0x00, 0x00, 0x90, 0xf3, 0x60, 0x08, 0xb1, 0xc4, 0x67, 0xfb, 0x02, 0x00, 0x00, 0x00,
	0x00, 0x04, 0x59, 0x5a,
};

// Gathers the output over however many flushes a run makes, so it has to be cleared before each
// run.
std::string unxz_output;
long unxz_refuse_after = -1;	// a flush that takes less after this many bytes

// Flush callback that reports how many bytes it took. A block that would pass the limit is refused
// whole with 0, which unxz must treat as failure.
long
unxz_collect(void *buffer, unsigned long length)
{
	if (unxz_refuse_after >= 0 && long(unxz_output.size() + length) > unxz_refuse_after)
		return 0;
	unxz_output.append(static_cast<const char *>(buffer), length);
	return long(length);
}

} // namespace

TEST(decompress, unxz_hands_the_whole_stream_to_the_flush)
{
	std::string fox;
	for (int i = 0; i < 40; i++)
		fox += "the quick brown fox jumps over the lazy dog\n";
	std::vector<kernel::u8> input(fox_xz, fox_xz + sizeof fox_xz);
	input.insert(input.end(), {'0', '7', '0', '7'});	// the next archive stays unread
	// Each row damages at most one thing: the length, one input byte or the flush. On failure the
	// consumed count only has to lie within the input.
	struct {
		const char *what;
		size_t length;
		long flip;		// a byte changed, or -1
		long refuse_after;
		bool ok;
		long consumed;		// -1: only that it is within the input
	} cases[] = {
		{"whole stream before another archive", input.size(), -1, -1, true, sizeof fox_xz},
		{"stream cut short", sizeof fox_xz - 9, -1, -1, false, -1},
		{"corrupt compressed data", input.size(), 40, -1, false, -1},
		{"corrupt check", input.size(), 95, -1, false, -1},
		{"flush taking less", input.size(), -1, 100, false, -1},
	};
	for (const auto &c : cases) {
		// A fresh copy per row keeps a changed byte out of the next one.
		std::vector<kernel::u8> data(input.begin(), input.begin() + long(c.length));
		// Exclusive or with a nonzero value guarantees that the byte really changes.
		if (c.flip >= 0)
			data[size_t(c.flip)] ^= 0x20;
		unxz_output.clear();
		unxz_refuse_after = c.refuse_after;
		// Neither check below accepts -7, so unxz has to store a count even when it fails.
		long consumed = -7;
		const int result = kernel::unxz(data.data(), long(data.size()), unxz_collect, &consumed);
		EXPECT_EQ(result == 0, c.ok) << c.what;
		if (c.ok) {
			EXPECT_EQ(unxz_output, fox) << c.what;
		}
		if (c.consumed >= 0) {
			EXPECT_EQ(consumed, c.consumed) << c.what;
		} else {
			EXPECT_TRUE(consumed >= 0 && consumed <= long(c.length)) << c.what;
		}
	}
	// The limit is shared by later users of the callback, so it is switched off again.
	unxz_refuse_after = -1;
}

TEST(ratelimit, bursts_then_reports_the_suppressed_count)
{
	host_double::reset_env();
	// The limiter lets 10 calls pass per 500 jiffies, so 3 of the 13 calls below are suppressed.
	kernel::rate_limit_state rs = {500, 10, 0, 0, 0};
	kernel::jiffies = 100;
	int allowed = 0;
	for (int i = 0; i < 13; i++)
		allowed += kernel::___ratelimit(&rs, "f");
	EXPECT_EQ(allowed, 10);
	EXPECT_TRUE(host_double::log.empty());
	// 601 is 501 jiffies after the first call, just past the interval. The suppressed count is
	// reported now; until then the log stayed empty.
	kernel::jiffies = 601;
	EXPECT_EQ(kernel::___ratelimit(&rs, "f"), 1);
	ASSERT_EQ(host_double::log.size(), 1u);
	EXPECT_NE(host_double::log[0].find("f: 3 callbacks suppressed"), std::string::npos);
	// With an interval of zero there is no limiting, even though the burst is zero too.
	kernel::rate_limit_state off = {0, 0, 0, 0, 0};
	EXPECT_EQ(kernel::___ratelimit(&off, "f"), 1);
}

} // namespace

namespace list_sort_cases {

// The link must stay the first member: by_key and sort_and_check cast a link pointer straight to
// its item.
struct item {
	kernel::list_link link;
	int key;
	int order;	// input position, to check stability
};

// Counts its calls through priv, so priv must point to an int. The subtraction cannot overflow
// because the keys are small and not negative.
int
by_key(void *priv, kernel::list_link *a, kernel::list_link *b)
{
	++*static_cast<int *>(priv);
	return reinterpret_cast<item *>(a)->key - reinterpret_cast<item *>(b)->key;
}

// Sorts n items with keys drawn from a few values, then walks the circle both ways.
void
sort_and_check(int n, int distinct)
{
	std::mt19937 rng(n);
	// The list points into this vector, so it gets its full size at once and must not grow
	// afterwards.
	std::vector<item> items(n);
	kernel::list_link head;
	kernel::list_init(&head);
	for (int i = 0; i < n; i++) {
		// This assignment also overwrites the link, so it has to come before the item joins the
		// list.
		items[i] = {{}, int(rng() % distinct), i};
		kernel::list_add_tail(&items[i].link, &head);
	}
	int calls = 0;
	kernel::list_sort(&calls, &head, by_key);
	int seen = 0;
	const item *prev = nullptr;
	for (kernel::list_link *l = head.next; l != &head; l = l->next, seen++) {
		const item *it = reinterpret_cast<item *>(l);
		// For the last item the next link is the head, so this also checks the head's back
		// pointer.
		ASSERT_EQ(l->next->prev, l);
		if (prev) {
			ASSERT_LE(prev->key, it->key);
			if (prev->key == it->key) {
				ASSERT_LT(prev->order, it->order) << "equal keys must keep their order";
			}
		}
		prev = it;
	}
	// Order alone would not reveal lost items; the count does.
	EXPECT_EQ(seen, n);
	EXPECT_EQ(head.prev->next, &head);
}

TEST(list_sort, sorts_stably_and_rebuilds_both_directions)
{
	// Past 2^20 elements the run levels are used up and the last one is reused.
	for (int n : {1, 2, 3, 7, 256, 1000, 4099, (1 << 20) + 3})
		sort_and_check(n, n < 10 ? 2 : 17);
}

TEST(list_sort, an_empty_list_is_left_alone)
{
	kernel::list_link head;
	kernel::list_init(&head);
	// A comparator call on an empty list could only be handed the head, which is no item, so the
	// count must stay 0.
	int calls = 0;
	kernel::list_sort(&calls, &head, by_key);
	EXPECT_EQ(calls, 0);
	EXPECT_EQ(head.next, &head);
	EXPECT_EQ(head.prev, &head);
}

} // namespace list_sort_cases
