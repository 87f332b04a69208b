// The formatting engine as the board runs it: 32-bit long and size_t, 64-bit arguments
// passed in register pairs and on the stack, and division without compiler helpers.
#include <kernel/ktest.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

// The cases pass odd flag combinations and promoted arguments on purpose.
#pragma GCC diagnostic ignored "-Wformat"

namespace kernel {

namespace {

// Checks the return value as well as the text, since the engine's count runs on past the buffer's
// end and can be wrong while the stored text is right.
#define EXPECT_FORMAT(expected, ...)                                                        \
	do {                                                                                \
		char buf_[128];                                                             \
		int n_ = snprintf(buf_, sizeof buf_, __VA_ARGS__);                          \
		KTEST_EXPECT_STREQ(buf_, expected);                                         \
		KTEST_EXPECT_EQ(n_, int(strlen(expected)));                                 \
	} while (0)

KTEST(vsprintf, integers_widths_and_flags)
{
	EXPECT_FORMAT("-5|42|7", "%d|%i|%u", -5, 42, 7u);
	// Zero padding stays in force beside a precision here, where standard C would give "     005";
	// '-' still overrides '0'.
	EXPECT_FORMAT("00000005|    -005|5       |", "%08.3d|%8.3d|%-08d|", 5, -5, 5);
	// Zero keeps its "0x" prefix, unlike in standard C, while octal zero gets no second 0.
	EXPECT_FORMAT("0x0|0|010|0XFF", "%#x|%#o|%#o|%#X", 0, 0, 8, 255);
	EXPECT_FORMAT("+0| 5|-3", "%+d|% d|%+d", 0, 5, -3);
	// 0x1ff narrows to the byte 0xff, which reads as -1 signed and 255 unsigned.
	EXPECT_FORMAT("-1|255|-1", "%hhd|%hhu|%hd", 0x1ff, 0x1ff, 0xffff);
	EXPECT_FORMAT("4294967295|4294967295|-1", "%lu|%zu|%zd", -1ul, size_t(-1), ssize_t(-1));
	EXPECT_FORMAT("*   7|", "%c%*d|", '*', 4, 7);
}

KTEST(vsprintf, sixty_four_bit_arguments_between_narrow_ones)
{
	// The low half of 1 << 40 is zero, so a lost high half would print 0; the trailing 2 shows
	// that the whole argument was consumed.
	EXPECT_FORMAT("1 1099511627776 2", "%d %lld %d", 1, 1ll << 40, 2);
	EXPECT_FORMAT("-9223372036854775808", "%lld", (long long)(1ull << 63));
	EXPECT_FORMAT("18446744073709551615 ffffffffffffffff", "%llu %llx", ~0ull, ~0ull);
	EXPECT_FORMAT("a 12345678901234 b 98765432109876", "%c %llu %c %llu", 'a',
		      12345678901234ull, 'b', 98765432109876ull);
}

KTEST(vsprintf, strings_precision_and_truncation)
{
	EXPECT_FORMAT("abc|  abc|abc  |ab", "%s|%5s|%-5s|%.2s", "abc", "abc", "abc", "abc");
	EXPECT_FORMAT("(null)", "%s", (const char *)nullptr);
	char small[5];
	// The full text "abcdef-12" has 9 characters; the buffer keeps four and the terminator.
	int n = snprintf(small, sizeof small, "%s-%d", "abcdef", 12);
	KTEST_EXPECT_EQ(n, 9);
	KTEST_EXPECT_STREQ(small, "abcd");
	// Unlike snprintf, this returns the characters stored, 4 rather than 6.
	KTEST_EXPECT_EQ(scnprintf(small, sizeof small, "%s", "abcdef"), 4);
	KTEST_EXPECT_EQ(snprintf(nullptr, 0, "%d", 12345), 5);
}

KTEST(vsprintf, pointer_forms)
{
	const u8 mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
	const u8 ip4[4] = {192, 168, 1, 10};
	EXPECT_FORMAT("00:1a:2b:3c:4d:5e", "%pM", mac);
	EXPECT_FORMAT("192.168.1.10", "%pI4", ip4);
	// For 'h' the width is a byte count, so three of the six bytes print and nothing is padded.
	EXPECT_FORMAT("00 1a 2b", "%*ph", 3, mac);
	// A null pointer never reaches the 'M' form: "(null)" is padded to the default width of 8.
	EXPECT_FORMAT("  (null)|(n", "%pM|%.2s", (const void *)nullptr, (const char *)nullptr);
}

} // namespace

} // namespace kernel
