// The option-token parser: pattern tables, argument ranges, number and string readers on
// malformed and over-long arguments, and the glob matcher.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <kernel/mm/slab/slab.h>
#include <lib/text/parser.h>

#include "host_env.h"
#include "kernel_errno.h"

namespace {

// The kernel's error numbers; the host's errno macros hide the kernel's names.

enum { OPT_ERROR, OPT_MODE, OPT_UID, OPT_SYNC, OPT_NAME, OPT_PAIR, OPT_PCT, OPT_FOUR, OPT_HEX,
       OPT_SIGNED };

// Strings that no pattern accepts come back with the token of the closing null-pattern entry,
// OPT_ERROR, so that entry has to stay last.
const kernel::match_table tokens = {
	{OPT_MODE, "mode=%o"},
	{OPT_UID, "uid=%u"},
	{OPT_SYNC, "sync"},
	{OPT_NAME, "name=%2sX"},
	{OPT_PAIR, "pair=%d,%s"},
	{OPT_PCT, "ratio=%u%%"},
	{OPT_FOUR, "four=%d.%d.%d.%d"},
	{OPT_HEX, "hex=%x"},
	{OPT_SIGNED, "off=%d"},
	{OPT_ERROR, nullptr},
};

// A null arg0 or arg1 means the argument goes unchecked, not that the parser must leave it empty.
struct token_case {
	const char *option;
	int token;
	const char *arg0;	// text of the first argument, or null
	const char *arg1;
};

// An argument is a half-open range inside the option with no terminator of its own, so its length
// comes from to - from.
std::string
text_of(const kernel::match_arg &a)
{
	return std::string(a.from, static_cast<size_t>(a.to - a.from));
}

TEST(Parser, MatchTokenClassifiesOptions)
{
	const token_case cases[] = {
		{"mode=0755", OPT_MODE, "0755", nullptr},
		{"uid=10k", OPT_ERROR, nullptr, nullptr},	// text after the number
		{"uid=", OPT_ERROR, nullptr, nullptr},
		{"uid=abc", OPT_ERROR, nullptr, nullptr},
		{"sync", OPT_SYNC, nullptr, nullptr},
		{"syncx", OPT_ERROR, nullptr, nullptr},
		{"syn", OPT_ERROR, nullptr, nullptr},
		{"name=abX", OPT_NAME, "ab", nullptr},		// width 2, matching goes on at X
		{"name=abc", OPT_ERROR, nullptr, nullptr},
		{"pair=-12,rest of it", OPT_PAIR, "-12", "rest of it"},
		{"pair=12,", OPT_ERROR, nullptr, nullptr},	// %s needs a character
		{"ratio=50%", OPT_PCT, "50", nullptr},
		{"ratio=50", OPT_ERROR, nullptr, nullptr},
		{"four=1.2.3.4", OPT_ERROR, nullptr, nullptr},	// a fourth argument never fits
		{"hex=ff", OPT_HEX, "ff", nullptr},
		{"hex=0x1F", OPT_HEX, "0x1F", nullptr},
		{"hex=0xg", OPT_ERROR, nullptr, nullptr},	// a prefix is no digit
		{"off=-", OPT_ERROR, nullptr, nullptr},	// a sign is no digit
		{"off=-0x10", OPT_SIGNED, "-0x10", nullptr},
		{"", OPT_ERROR, nullptr, nullptr},
	};
	for (const auto &c : cases) {
		// The matcher takes a mutable string, and the arguments it fills in point into this copy,
		// which therefore has to outlive the text_of calls.
		std::string option = c.option;
		kernel::match_arg args[kernel::MAX_OPT_ARGS] = {};
		EXPECT_EQ(kernel::match_token(option.data(), tokens, args), c.token) << c.option;
		if (c.arg0) {
			EXPECT_EQ(text_of(args[0]), c.arg0) << c.option;
		}
		if (c.arg1) {
			EXPECT_EQ(text_of(args[1]), c.arg1) << c.option;
		}
	}
}

TEST(Parser, NumberReadersRejectArgumentsWithoutDigits)
{
	// value is what the output must hold afterwards. It starts at 99, so 99 in a failing row shows
	// that the reader left it untouched. Base 0 takes the base from the prefix: 0x1f gives 31, -17
	// stays decimal. 4294967297 is 2^32 + 1 and wraps to 1.
	struct number_case {
		const char *text;
		int base;
		int expected;
		int value;
	} cases[] = {
		{"0755", 8, 0, 0755},
		{"0x1f", 0, 0, 31},
		{"1f", 16, 0, 31},
		{"-17", 0, 0, -17},
		{"4294967297", 0, 0, 1},	// the 32-bit reader wraps
		{"", 0, -kEINVAL, 99},
		{"-", 0, -kEINVAL, 99},
		{"0x", 16, -kEINVAL, 99},
		{"zz", 10, -kEINVAL, 99},
	};
	for (const auto &c : cases) {
		host_double::reset_env();
		std::string text = c.text;
		kernel::match_arg arg = {text.data(), text.data() + text.size()};
		int value = 99;
		EXPECT_EQ(kernel::match_number(&arg, &value, c.base), c.expected) << c.text;
		EXPECT_EQ(value, c.value) << c.text;
		// The reader allocates while it works, as the failure case below shows, and must have
		// released that memory on the error returns too.
		EXPECT_EQ(host_double::live_allocations, 0) << c.text;
	}

	// The argument ends where the pattern said, not at the option's terminator.
	std::string option = "mode=0755,uid=3";
	// Offsets 5 and 7 select just "07" out of "mode=0755,uid=3"; a reader that ran on to the comma
	// would give 0755 instead of 7.
	kernel::match_arg arg = {option.data() + 5, option.data() + 7};
	int value = 0;
	EXPECT_EQ(kernel::match_octal(&arg, &value), 0);
	EXPECT_EQ(value, 07);
	EXPECT_EQ(kernel::match_hex(&arg, &value), 0);
	EXPECT_EQ(value, 7);
	EXPECT_EQ(kernel::match_int(&arg, &value), 0);

	host_double::reset_env();
	// With 0 the very next allocation fails; the earlier value 5 must survive the error.
	host_double::fail_alloc_after = 0;
	value = 5;
	EXPECT_EQ(kernel::match_int(&arg, &value), -kENOMEM);
	EXPECT_EQ(value, 5);
}

TEST(Parser, StringCopiesTruncateOverLongArguments)
{
	std::string option = "0123456789";
	kernel::match_arg arg = {option.data(), option.data() + option.size()};
	char buf[6];
	std::memset(buf, 'x', sizeof(buf));
	// Size 4 leaves room for three characters and the terminator, while the result is the full
	// argument length, 10, by which a caller detects truncation. buf[4] still holding x shows that
	// nothing was written past the size.
	EXPECT_EQ(kernel::match_strlcpy(buf, &arg, 4), 10u);
	EXPECT_STREQ(buf, "012");
	EXPECT_EQ(buf[4], 'x');
	// Size 0 leaves no room even for a terminator, so the buffer keeps its earlier "012".
	EXPECT_EQ(kernel::match_strlcpy(buf, &arg, 0), 10u);
	EXPECT_EQ(buf[0], '0');

	host_double::reset_env();
	char *dup = kernel::match_strdup(&arg);
	ASSERT_NE(dup, nullptr);
	EXPECT_STREQ(dup, "0123456789");
	kernel::kfree(dup);
	host_double::fail_alloc_after = 0;
	EXPECT_EQ(kernel::match_strdup(&arg), nullptr);
	EXPECT_EQ(host_double::live_allocations, 0);
}

TEST(Parser, WildcardMatchesStarsAndQuestionMarks)
{
	// In a*c against abcbc the first c is followed by more text, so the matcher has to go back and
	// let the star take "bcb". A star may also match nothing, as in ac, but a question mark needs
	// exactly one character.
	struct wildcard_case {
		const char *pattern;
		const char *text;
		bool match;
	} cases[] = {
		{"a*c", "abc", true},
		{"a*c", "ac", true},
		{"a*c", "ab", false},
		{"a*c", "abcbc", true},
		{"*", "", true},
		{"*", "anything", true},
		{"a?c", "abc", true},
		{"a?c", "ac", false},
		{"", "", true},
		{"", "a", false},
		{"abc", "ab", false},
		{"*b*", "aaab", true},
		{"*.ko", "mod.o", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(kernel::match_wildcard(c.pattern, c.text), c.match)
			<< c.pattern << " / " << c.text;
}

} // namespace
