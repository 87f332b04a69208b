// Strict number parsing, 64-bit division, sizes, escapes and hex helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <kernel/uaccess/user_ptr.h>
#include <lib/div64.h>
#include <lib/text/kstrtox.h>
#include <lib/text/hexdump.h>
#include <lib/text/string_helpers.h>

#include "host_env.h"
#include "kernel_errno.h"

namespace {

TEST(Div64Test, LongDivision)
{
	// The quotient replaces n and the remainder is returned: 18446744073709551615 is 10 *
	// 1844674407370955161 + 5.
	kernel::u64 n = ~0ull;
	EXPECT_EQ(kernel::__div64_32(&n, 10), 5u);
	EXPECT_EQ(n, 1844674407370955161ull);
	kernel::u32 rem;
	// The divisor lies just under 2^32, so nearly the full 32-bit remainder range is in play, and
	// the host's own / and % give the expected values.
	EXPECT_EQ(kernel::div_u64_rem(0x123456789abcdefull, 0xfffffffbu, &rem), 0x123456789abcdefull / 0xfffffffbu);
	EXPECT_EQ(rem, 0x123456789abcdefull % 0xfffffffbu);
	kernel::s32 srem;
	// Signed division truncates toward zero and the remainder takes the sign of the dividend: -3 *
	// 2 + -1 = -7. Rounding down would give -4 and 1 instead.
	EXPECT_EQ(kernel::div_s64_rem(-7, 2, &srem), -3);
	EXPECT_EQ(srem, -1);
	EXPECT_EQ(kernel::div_s64(7, -2), -3);
	// The magnitude of INT64_MIN has no positive s64 counterpart, so the sign handling has to
	// survive a negation that does not fit.
	EXPECT_EQ(kernel::div_s64(INT64_MIN, 1), INT64_MIN);
}

TEST(KstrtoxTest, Unsigned32)
{
	// Base 0 takes the base from the prefix: "0x1f" is hexadecimal, "010" is octal 8, and "08"
	// fails because 8 is no octal digit. One trailing newline is accepted, a second is not. A bare
	// "0x" has no digits after its prefix and is a syntax error. Text that is well formed but too
	// large gives -kERANGE instead of -kEINVAL.
	struct {
		const char *text;
		unsigned base;
		int rv;
		unsigned value;
	} cases[] = {
		{"42\n", 10, 0, 42},
		{"42\n\n", 10, -kEINVAL, 0},
		{"0x1f", 0, 0, 31},
		{"0X1F", 16, 0, 31},
		{"1f", 16, 0, 31},
		{"0x", 0, -kEINVAL, 0},
		{"0x", 16, -kEINVAL, 0},
		{"010", 0, 0, 8},
		{"08", 0, -kEINVAL, 0},
		{"4294967295", 10, 0, 4294967295u},
		{"4294967296", 10, -kERANGE, 0},
		{"+7", 10, 0, 7},
		{" 7", 10, -kEINVAL, 0},
		{"-1", 10, -kEINVAL, 0},
		{"", 10, -kEINVAL, 0},
		{"12a", 10, -kEINVAL, 0},
	};
	for (auto &c : cases) {
		// Starting from 0 for each row lets the 0 in the failing rows show that no partial number
		// was stored.
		unsigned value = 0;
		EXPECT_EQ(kernel::kstrtouint(c.text, c.base, &value), c.rv) << c.text;
		EXPECT_EQ(value, c.value) << c.text;
	}
}

TEST(KstrtoxTest, SignedAndWideLimits)
{
	int i = 0;
	EXPECT_EQ(kernel::kstrtoint("-2147483648", 10, &i), 0);
	EXPECT_EQ(i, INT32_MIN);
	EXPECT_EQ(kernel::kstrtoint("-2147483649", 10, &i), -kERANGE);
	EXPECT_EQ(kernel::kstrtoint("2147483648", 10, &i), -kERANGE);
	// The value from the first call is still there, so the two range errors did not write to the
	// output.
	EXPECT_EQ(i, INT32_MIN);

	kernel::s64 ll = 1;
	// "-0" counts as a range error, whereas "-" and "--1" lack a digit where one is needed and are
	// syntax errors.
	EXPECT_EQ(kernel::kstrtoll("-0", 10, &ll), -kERANGE);
	EXPECT_EQ(kernel::kstrtoll("-", 10, &ll), -kEINVAL);
	EXPECT_EQ(kernel::kstrtoll("--1", 10, &ll), -kEINVAL);
	// The magnitude 9223372036854775808 is valid with a minus sign but one too large without it,
	// so the two signs need separate limits.
	EXPECT_EQ(kernel::kstrtoll("-9223372036854775808", 10, &ll), 0);
	EXPECT_EQ(ll, INT64_MIN);
	EXPECT_EQ(kernel::kstrtoll("9223372036854775808", 10, &ll), -kERANGE);
	EXPECT_EQ(kernel::kstrtoll("-9223372036854775809", 10, &ll), -kERANGE);

	kernel::u64 ull = 0;
	EXPECT_EQ(kernel::kstrtoull("18446744073709551615", 10, &ull), 0);
	EXPECT_EQ(ull, ~0ull);
	EXPECT_EQ(kernel::kstrtoull("18446744073709551616", 10, &ull), -kERANGE);
	// Sixteen f digits fill 64 bits exactly, and a seventeenth digit overflows. In octal the limit
	// is a 1 followed by 21 sevens, 1 + 21 * 3 = 64 bits, and 2 followed by 21 zeros is 2^64.
	EXPECT_EQ(kernel::kstrtoull("ffffffffffffffff", 16, &ull), 0);
	EXPECT_EQ(kernel::kstrtoull("10000000000000000", 16, &ull), -kERANGE);
	EXPECT_EQ(kernel::kstrtoull("1777777777777777777777", 8, &ull), 0);
	EXPECT_EQ(ull, ~0ull);
	EXPECT_EQ(kernel::kstrtoull("2000000000000000000000", 8, &ull), -kERANGE);

	// These start without a value, so they may be read only after a call that returned 0.
	kernel::u8 u8v;
	kernel::s8 s8v;
	kernel::u16 u16v;
	kernel::s16 s16v;
	unsigned long ul;
	long l;
	EXPECT_EQ(kernel::kstrtou8("256", 10, &u8v), -kERANGE);
	EXPECT_EQ(kernel::kstrtou8("255", 10, &u8v), 0);
	EXPECT_EQ(u8v, 255);
	EXPECT_EQ(kernel::kstrtos8("-129", 10, &s8v), -kERANGE);
	EXPECT_EQ(kernel::kstrtos8("-128", 10, &s8v), 0);
	EXPECT_EQ(s8v, -128);
	EXPECT_EQ(kernel::kstrtou16("65536", 10, &u16v), -kERANGE);
	EXPECT_EQ(kernel::kstrtos16("32767", 10, &s16v), 0);
	EXPECT_EQ(s16v, 32767);
	// The long variants keep a 32-bit range, so 4294967296 is refused even where the host's long
	// has 64 bits.
	EXPECT_EQ(kernel::kstrtoul("4294967296", 10, &ul), -kERANGE);
	EXPECT_EQ(kernel::kstrtol("-2147483649", 10, &l), -kERANGE);
	EXPECT_EQ(kernel::kstrtol("-2147483648", 10, &l), 0);
	EXPECT_EQ(l, INT32_MIN);
}

TEST(KstrtoxTest, FromUserCopiesABoundedPiece)
{
	host_double::reset_env();
	// The array really has the 100 bytes that the calls below claim, and the zeros after the
	// newline end the text.
	char text[100] = {};
	memcpy(text, "12\n", 3);
	auto user = kernel::user_ptr<const char>(reinterpret_cast<kernel::uintptr_t>(text));
	kernel::u8 v8;
	EXPECT_EQ(kernel::kstrtou8_from_user(user, 100, 10, &v8), 0);
	// The copy is capped at the bits of the type plus two, which is enough for a binary number
	// with a sign and a newline: 8 + 2 = 10 here, 32 + 2 = 34 for int and 16 + 2 = 18 for s16.
	EXPECT_EQ(host_double::last_copy_size, 10u);
	EXPECT_EQ(v8, 12);
	kernel::u64 v64;
	// A count of 2 covers just the digits, without newline or NUL, so the parser cannot depend on
	// the caller's bytes for a terminator.
	EXPECT_EQ(kernel::kstrtoull_from_user(user, 2, 10, &v64), 0);
	EXPECT_EQ(v64, 12u);
	int vi;
	EXPECT_EQ(kernel::kstrtoint_from_user(user, 100, 10, &vi), 0);
	EXPECT_EQ(host_double::last_copy_size, 34u);
	kernel::s16 v16;
	EXPECT_EQ(kernel::kstrtos16_from_user(user, 100, 10, &v16), 0);
	EXPECT_EQ(host_double::last_copy_size, 18u);
	// From here on user copies fail, and nothing below switches that off again, so this check has
	// to stay last in the test.
	host_double::copy_faults = true;
	EXPECT_EQ(kernel::kstrtoull_from_user(user, 3, 10, &v64), -kEFAULT);
}

TEST(StringSizeTest, HumanReadableSizes)
{
	// Scaled values carry three significant digits: 12345 gives 12.3 and 123456789 gives 123.
	// Plain bytes have no fraction. The largest u64 is one byte short of 16 EiB and prints as
	// 15.9, so digits are cut off, not rounded up.
	struct {
		kernel::u64 size;
		kernel::string_size_units units;
		const char *text;
	} cases[] = {
		{0, kernel::STRING_UNITS_10, "0 B"},
		{999, kernel::STRING_UNITS_10, "999 B"},
		{1500, kernel::STRING_UNITS_10, "1.50 kB"},
		{1048576, kernel::STRING_UNITS_2, "1.00 MiB"},
		{123456789, kernel::STRING_UNITS_10, "123 MB"},
		{12345, kernel::STRING_UNITS_10, "12.3 kB"},
		{1023, kernel::STRING_UNITS_2, "1023 B"},
		{~0ull, kernel::STRING_UNITS_2, "15.9 EiB"},
	};
	for (auto &c : cases) {
		char buf[16];
		EXPECT_EQ(kernel::string_get_size(c.size, c.units, buf, sizeof(buf)), 0);
		EXPECT_STREQ(buf, c.text) << c.size;
	}
	// Four bytes hold three characters and the NUL, so "1.50 kB" is cut to "1.5".
	char tiny[4];
	kernel::string_get_size(1500, kernel::STRING_UNITS_10, tiny, sizeof(tiny));
	EXPECT_STREQ(tiny, "1.5");
}

// Runs string_unescape into a local buffer and returns the text. The size is the room in that
// buffer including the terminator, so it must lie between 1 and 64; with 0 nothing is written and
// strlen would find no end.
std::string
unescape(const char *src, size_t size, unsigned flags)
{
	char dst[64];
	// With no zero bytes beforehand, the terminator that strlen finds must come from
	// string_unescape.
	memset(dst, 'Z', sizeof(dst));
	int n = kernel::string_unescape(src, dst, size, flags);
	EXPECT_EQ(static_cast<size_t>(n), strlen(dst));
	return dst;
}

TEST(StringEscapeTest, Unescape)
{
	EXPECT_EQ(unescape("\\x41\\q", 64, kernel::UNESCAPE_ANY), "A\\q");
	EXPECT_EQ(unescape("\\x41\\q", 1, kernel::UNESCAPE_ANY), "");
	// An octal escape takes at most three digits and stops before exceeding a byte. "\3777" is 255
	// followed by '7', while "\777" would be 511, so it is read as \77, which is 63 or '?',
	// followed by '7'.
	EXPECT_EQ(unescape("a\\n\\t\\101\\3777\\777\\e\\\"", 64, kernel::UNESCAPE_ANY), "a\n\tA\377" "7?7\033\"");
	EXPECT_EQ(unescape("\\n\\101", 64, kernel::UNESCAPE_OCTAL), "\\nA");
	EXPECT_EQ(unescape("\\xg", 64, kernel::UNESCAPE_HEX), "\\xg");
	EXPECT_EQ(unescape("abcdef", 4, 0), "abc");
	EXPECT_EQ(unescape("trailing\\", 64, kernel::UNESCAPE_ANY), "trailing\\");
	// With no room at all, not even a terminator may be stored.
	char untouched = 'Z';
	EXPECT_EQ(kernel::string_unescape("abc", &untouched, 0, 0), 0);
	EXPECT_EQ(untouched, 'Z');
}

TEST(StringEscapeTest, EscapeMem)
{
	// A null esc makes all bytes candidates, while a string restricts escaping to its characters,
	// so "ab" with "b" keeps the a. When hex and octal are both set, octal wins. ESCAPE_NP spares
	// printable bytes, and ESCAPE_NULL handles a zero byte before octal does.
	struct {
		const char *src;
		size_t len;
		unsigned flags;
		const char *esc;
		const char *out;
	} cases[] = {
		{"\xff", 1, kernel::ESCAPE_OCTAL, nullptr, "\\377"},
		{"a\tb\n", 4, kernel::ESCAPE_SPACE, nullptr, "a\\tb\\n"},
		{"\\\a\033", 3, kernel::ESCAPE_SPECIAL, nullptr, "\\\\\\a\\e"},
		{"a\0b", 3, kernel::ESCAPE_NULL | kernel::ESCAPE_OCTAL, nullptr, "\\141\\0\\142"},
		{"a\x01", 2, kernel::ESCAPE_HEX | kernel::ESCAPE_NP, nullptr, "a\\x01"},
		{"a\x01", 2, kernel::ESCAPE_HEX | kernel::ESCAPE_OCTAL, nullptr, "\\141\\001"},
		{"ab", 2, kernel::ESCAPE_OCTAL, "b", "a\\142"},
	};
	for (auto &c : cases) {
		char buf[32] = {};
		// string_escape_mem moves this pointer past what it wrote, so it must be a separate
		// variable from the buffer.
		char *p = buf;
		int n = kernel::string_escape_mem(c.src, c.len, &p, sizeof(buf), c.flags, c.esc);
		EXPECT_EQ(std::string(buf, n), c.out);
		EXPECT_EQ(p, buf + n);
	}
	char small[1];
	char *p = small;
	EXPECT_EQ(kernel::string_escape_mem("\n", 1, &p, 1, kernel::ESCAPE_SPACE, nullptr), -kENOMEM);
	EXPECT_EQ(p, small);
	// The 'a' takes one byte, and the four characters of \012 do not fit in the two that remain.
	char three[3];
	p = three;
	EXPECT_EQ(kernel::string_escape_mem("a\n", 2, &p, 3, kernel::ESCAPE_OCTAL, "\n"), -kENOMEM);
	EXPECT_EQ(p, three + 1);	// the 'a' that fitted stays
}

TEST(HexTest, Conversions)
{
	EXPECT_EQ(kernel::hex_to_bin('7'), 7);
	EXPECT_EQ(kernel::hex_to_bin('F'), 15);
	EXPECT_EQ(kernel::hex_to_bin('g'), -1);
	kernel::u8 bytes[3] = {};
	EXPECT_EQ(kernel::hex2bin(bytes, "dEaD", 2), 0);
	EXPECT_EQ(bytes[0], 0xde);
	EXPECT_EQ(bytes[1], 0xad);
	// Digits are converted pair by pair, so the 0x12 from the first pair is already stored when
	// "zz" fails.
	EXPECT_EQ(kernel::hex2bin(bytes, "12zz", 2), -1);
	EXPECT_EQ(bytes[0], 0x12);
	// Two bytes need four digits; the NUL after the "1" is no digit and stops the conversion.
	EXPECT_EQ(kernel::hex2bin(bytes, "1", 2), -1);
	// Three bytes give six digits, and the zeros left in the array end the string for the
	// comparison below.
	char out[8] = {};
	const kernel::u8 src[] = {0x0a, 0xff, 0x10};
	EXPECT_EQ(kernel::bin2hex(out, src, 3), out + 6);
	EXPECT_STREQ(out, "0aff10");
}

TEST(HexDumpTest, LineLayouts)
{
	char line[200];
	const kernel::u8 four[] = {1, 2, 3, 0x41};
	// The text column is placed as for a full row of 16 bytes: 16 * 3 + 1 = 49, so the 11
	// characters of hex are followed by 38 spaces.
	kernel::hex_dump_to_buffer(four, 4, 16, 1, line, sizeof(line), true);
	EXPECT_EQ(std::string(line), "01 02 03 41" + std::string(38, ' ') + "...A");

	const kernel::u8 bytes[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
				    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x12};
	// The row holds 16 bytes, so the seventeenth is ignored. Groups print as host words, and the
	// expected text is that of a little-endian host, where 00 11 22 33 reads as 33221100.
	kernel::hex_dump_to_buffer(bytes, 17, 16, 4, line, sizeof(line), false);
	EXPECT_STREQ(line, "33221100 77665544 bbaa9988 ffeeddcc");
	kernel::hex_dump_to_buffer(bytes, 8, 16, 8, line, sizeof(line), true);
	EXPECT_EQ(std::string(line), "7766554433221100" + std::string(2, ' ') + "..\"3DUfw");
	kernel::hex_dump_to_buffer(bytes, 6, 16, 4, line, sizeof(line), false);	// 4 does not divide 6
	EXPECT_STREQ(line, "00 11 22 33 44 55");
	kernel::hex_dump_to_buffer(bytes, 4, 16, 2, line, sizeof(line), false);
	EXPECT_STREQ(line, "1100 3322");
	kernel::hex_dump_to_buffer(bytes, 0, 16, 1, line, sizeof(line), true);
	EXPECT_STREQ(line, "");
	char tight[8];
	kernel::hex_dump_to_buffer(bytes, 16, 16, 1, tight, sizeof(tight), true);
	EXPECT_STREQ(tight, "00 11  ");	// no room left for the text column
}

TEST(HexDumpTest, PrintsRowsThroughTheLog)
{
	host_double::reset_env();
	kernel::u8 data[20];
	for (int i = 0; i < 20; i++)
		data[i] = 'a' + i;
	kernel::print_hex_dump_bytes("pfx ", kernel::DUMP_PREFIX_OFFSET, data, sizeof(data));
	ASSERT_EQ(host_double::log.size(), 2u);
	// A C octal escape ends after three digits, so "\0017" is the byte 1 followed by the character
	// '7'.
	EXPECT_EQ(host_double::log[0], "\0017pfx 00000000: 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70  abcdefghijklmnop\n");
	EXPECT_EQ(host_double::log[1], "\0017pfx 00000010: 71 72 73 74" + std::string(38, ' ') + "qrst\n");
	kernel::print_hex_dump("", "", kernel::DUMP_PREFIX_NONE, 7, 1, data, 3, false);
	EXPECT_EQ(host_double::log[2], "61 62 63\n");
}

} // namespace
