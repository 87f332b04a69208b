// The formatting engine: integers, characters, strings, bounds and the plain pointer forms.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include <lib/text/kasprintf.h>
#include <lib/text/vsprintf.h>

#include "format.h"
#include "host_env.h"

#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

namespace {

// Pins the exact text and return values of the kernel's own formatter for integers, characters,
// strings and pointers. Most checks go through fmt and compare whole strings; those on size limits
// call snprintf, scnprintf and sprintf directly, because there the returned length and the
// untouched bytes matter. Decimal output is also compared with the host's snprintf. Tests that
// look at recorded warnings or allocations call host_double::reset_env first, so that records from
// earlier tests do not count.
TEST(VsnprintfTest, IntegerConversions)
{
	EXPECT_EQ(fmt("%d|%i|%u", -5, 42, 7u), "-5|42|7");
	EXPECT_EQ(fmt("%2d", 100), "100");
	// Zero keeps its 0x prefix here, where standard C prints a plain 0; octal zero still gets just
	// one digit.
	EXPECT_EQ(fmt("%#x|%#o|%#o", 0, 0, 8), "0x0|0|010");
	EXPECT_EQ(fmt("%-5d|", 42), "42   |");
	// Precision 3 makes 005, and the 0 flag still fills the width with zeros. Standard C would
	// ignore the flag once a precision is given.
	EXPECT_EQ(fmt("%08.3d", 5), "00000005");
	EXPECT_EQ(fmt("%8.3d|", -5), "    -005|");
	EXPECT_EQ(fmt("%-08d|", 5), "5       |");
	EXPECT_EQ(fmt("%#X", 255), "0XFF");
	EXPECT_EQ(fmt("%#10x|", 255), "      0xff|");
	EXPECT_EQ(fmt("%#010x", 255), "0x000000ff");
	EXPECT_EQ(fmt("%+d|% d|%+d", 0, 5, -3), "+0| 5|-3");
	EXPECT_EQ(fmt("%hhd", 0x1ff), "-1");
	EXPECT_EQ(fmt("%hhu", 0x1ff), "255");
	// Only the low 16 bits count: 0x12345 becomes 0x2345, which is 9029, and 0xffff read as signed
	// is -1.
	EXPECT_EQ(fmt("%hu|%hd", 0x12345, 0xffff), "9029|-1");
	EXPECT_EQ(fmt("%zd|%zu", static_cast<kernel::size_t>(-1), static_cast<kernel::size_t>(-1)), "-1|4294967295");
	EXPECT_EQ(fmt("%td", static_cast<ptrdiff_t>(-2)), "-2");
	// The expected text treats long as 32 bits, whatever its width on the host.
	EXPECT_EQ(fmt("%ld|%lu", -1L, static_cast<unsigned long>(-1L)), "-1|4294967295");
	EXPECT_EQ(fmt("%lld", INT64_MIN), "-9223372036854775808");
	EXPECT_EQ(fmt("%llu|%llx", ~0ull, ~0ull), "18446744073709551615|ffffffffffffffff");
	EXPECT_EQ(fmt("%llo", ~0ull), "1777777777777777777777");
	EXPECT_EQ(fmt("%Ld", 1234567890123LL), "1234567890123");
	// Precision 0 with value 0 still prints a digit; standard C prints nothing.
	EXPECT_EQ(fmt("%.0d|%.5u", 0, 12u), "0|00012");
}

// The reciprocal-multiplication decimal conversion against the host's division.
TEST(VsnprintfTest, DecimalMatchesDivision)
{
	std::mt19937_64 rng(1);
	// Values on both sides of 4, 8 and 12 digits and of the 32-bit limit, where a conversion
	// working in digit groups would go wrong first.
	std::vector<unsigned long long> values = {0, 9, 10, 9999, 10000, 99999999, 100000000,
						  4294967295ull, 4294967296ull, 999999999999ull,
						  1000000000000ull, ~0ull};
	// The random shift of 0 to 63 bits spreads the values over all lengths; unshifted, nearly all
	// would have 19 or 20 digits.
	for (int i = 0; i < 20000; i++)
		values.push_back(rng() >> (rng() % 64));
	for (auto v : values) {
		char ours[32], host[32];
		kernel::snprintf(ours, sizeof(ours), "%llu", v);
		::snprintf(host, sizeof(host), "%llu", v);
		ASSERT_STREQ(ours, host);
		char buf[32];
		int n = kernel::u64_to_decimal_buf(buf, sizeof(buf), v);
		ASSERT_EQ(std::string(buf, n), host);
	}
}

TEST(VsnprintfTest, DecimalBuffer)
{
	char buf[16];
	memset(buf, 'Z', sizeof(buf));
	// The number has 13 digits, so a size of 12 gives 0 and writes no partial result. Size 13 is
	// enough, as no terminator is added.
	EXPECT_EQ(kernel::u64_to_decimal_buf(buf, 12, 1234567890123ull), 0);
	EXPECT_EQ(buf[0], 'Z');
	EXPECT_EQ(kernel::u64_to_decimal_buf(buf, 13, 1234567890123ull), 13);
	EXPECT_EQ(std::string(buf, 13), "1234567890123");
	EXPECT_EQ(kernel::u64_to_decimal_buf(buf, 1, 7), 1);
	EXPECT_EQ(buf[0], '7');
}

TEST(VsnprintfTest, CharactersStringsAndStars)
{
	EXPECT_EQ(fmt("%5c", 'x'), "    x");
	EXPECT_EQ(fmt("%-3c|", 'x'), "x  |");
	EXPECT_EQ(fmt("%c", 0x141), "A");
	// A bare dot leaves the string uncut, yet a negative star precision below counts as 0 and
	// prints nothing.
	EXPECT_EQ(fmt("%.s", "abc"), "abc");
	EXPECT_EQ(fmt("%.2s|%5s|%-5s|", "abc", "ab", "ab"), "ab|   ab|ab   |");
	EXPECT_EQ(fmt("%.*s|", -2, "abc"), "|");
	// A negative star width means left alignment in its absolute value.
	EXPECT_EQ(fmt("%*d|", -4, 7), "7   |");
	EXPECT_EQ(fmt("%*.*d|", 6, 3, 7), "   007|");
	EXPECT_EQ(fmt("%s", static_cast<const char *>(nullptr)), "(null)");
	EXPECT_EQ(fmt("%s", reinterpret_cast<const char *>(4095)), "(null)");
	EXPECT_EQ(fmt("%%|%y|%", 1), "%|%y|%");
	EXPECT_EQ(fmt("%zz", 1), "%z");	// the qualifier is consumed
}

TEST(VsnprintfTest, BoundsAndReturnedLength)
{
	char buf[8];
	memset(buf, 'Z', sizeof(buf));
	// The result is the full length, 11 for "hello 12345", even when size 0 forbids writing.
	EXPECT_EQ(kernel::snprintf(buf, 0, "hello %d", 12345), 11);
	EXPECT_EQ(buf[0], 'Z');
	EXPECT_EQ(kernel::snprintf(nullptr, 0, "%s%d", "abc", 42), 5);
	EXPECT_EQ(kernel::snprintf(buf, 1, "hello"), 5);
	EXPECT_EQ(buf[0], '\0');
	EXPECT_EQ(buf[1], 'Z');
	EXPECT_EQ(kernel::snprintf(buf, 4, "%d", 123456), 6);
	EXPECT_STREQ(buf, "123");
	// scnprintf returns what was stored, 3 digits, where snprintf returned the 6 it wanted to
	// write.
	EXPECT_EQ(kernel::scnprintf(buf, 4, "%d", 123456), 3);
	EXPECT_EQ(kernel::scnprintf(buf, 8, "%d", 12), 2);
	EXPECT_EQ(kernel::scnprintf(buf, 0, "%d", 12), 0);
	EXPECT_EQ(kernel::sprintf(buf, "%x", 0xbeef), 4);
	EXPECT_STREQ(buf, "beef");
}

TEST(VsnprintfTest, NegativeSizeAndPercentNWarnOnce)
{
	host_double::reset_env();
	char buf[8] = "keep";
	// A size that is negative when read as signed is refused with 0 and leaves the buffer alone.
	EXPECT_EQ(kernel::snprintf(buf, static_cast<kernel::size_t>(-1), "abc"), 0);
	EXPECT_EQ(kernel::snprintf(buf, static_cast<kernel::size_t>(-1), "abc"), 0);
	EXPECT_STREQ(buf, "keep");
	int target = 7;
	EXPECT_EQ(fmt("a%nb", &target), "a%nb");
	EXPECT_EQ(fmt("a%nb", &target), "a%nb");
	EXPECT_EQ(target, 7);
	// Four calls leave two warnings, one for each kind.
	ASSERT_EQ(host_double::warnings.size(), 2u);
	EXPECT_EQ(host_double::warnings[0], "lib/vsprintf");
	EXPECT_EQ(host_double::warnings[1], "lib/vsprintf: Please remove ignored %n in 'nb'\n");
}

TEST(VsnprintfTest, PlainPointers)
{
	void *p = reinterpret_cast<void *>(0xc0a8f000ul);
	EXPECT_EQ(fmt("%p", p), "c0a8f000");
	EXPECT_EQ(fmt("%#p", p), "0xc0a8f000");
	EXPECT_EQ(fmt("%p", reinterpret_cast<void *>(0x1234ul)), "00001234");
	// An explicit width replaces the default zero fill to 8 digits with blanks.
	EXPECT_EQ(fmt("%12p|", reinterpret_cast<void *>(0x1234ul)), "        1234|");
	EXPECT_EQ(fmt("%p", static_cast<void *>(nullptr)), "  (null)");
	// Letters and digits straight after %p are swallowed as its suffix, so xyz vanishes and the
	// exclamation mark stays.
	EXPECT_EQ(fmt("%pxyz!", reinterpret_cast<void *>(0x80001000ul)), "80001000!");
	EXPECT_EQ(fmt("%pI7", p), "c0a8f000");
	EXPECT_EQ(fmt("%pN", p), "c0a8f000");
}

TEST(KasprintfTest, AllocatesExactly)
{
	host_double::reset_env();
	char *s = kernel::kasprintf(kernel::GFP_KERNEL, "%s-%d", "eth", 12);
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "eth-12");
	EXPECT_EQ(host_double::last_alloc_size, 7u);
	kernel::kfree(s);
	// Around the length formatted on the stack and copied, and well past it.
	for (int len : {62, 63, 64, 65, 300}) {
		// The suffix "-42" takes three characters, so len is the length of the whole result.
		const std::string xs(size_t(len - 3), 'x'), want = xs + "-42";
		s = kernel::kasprintf(kernel::GFP_KERNEL, "%s-%d", xs.c_str(), 42);
		ASSERT_NE(s, nullptr) << len;
		EXPECT_EQ(std::string(s), want) << len;
		EXPECT_EQ(host_double::last_alloc_size, size_t(len + 1)) << len;
		kernel::kfree(s);
	}
	host_double::fail_alloc_after = 0;
	EXPECT_EQ(kernel::kasprintf(kernel::GFP_KERNEL, "%d", 1), nullptr);
}

} // namespace
