// The command-line parser and the built-in parameter types: word splitting and quotes, the
// "--" end mark, name matching, levels, errors with their messages, and each type's set and
// get texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kernel/irq/irqflags.h>
#include <kernel/module/moduleparam.h>
#include <kernel/printk/taint.h>
#include <lib/err.h>

#include "host_doubles.h"
#include "kernel_errno.h"

namespace {

using kernel::kernel_param;

// The kernel's error numbers (the host's errno macros take the kernel names).

// Words given to the unknown-option callback, as "name" or "name=value".
std::vector<std::string> unknown_words;

// Joins name and value so that one string shows both. A null val gives "q" and an empty one gives
// "q=", which keeps the two apart. Returning 0 lets the parse go on to the next word.
int
record_unknown(char *param, char *val, const char *)
{
	unknown_words.push_back(val ? std::string(param) + "=" + val : std::string(param));
	return 0;
}

// Each table entry points at a field of the fixture, so a test can read the result of a parse
// straight from that field. parse() runs a line over the table and get() reads a parameter back as
// text.
struct ParserTest : ::testing::Test {
	int int_value = 0;
	bool bool_value = false;
	kernel::u8 byte_value = 0;
	char text_storage[8] = "";
	kernel::param_string_record text = { sizeof(text_storage), text_storage };
	int array_storage[2] = {};
	kernel::u32 array_count = 0;
	// At most two ints; the parser stores the number actually given in array_count.
	kernel::param_array_record array = { 2, sizeof(int), &array_count, &kernel::param_ops_int,
		array_storage };
	// Points either into line_buffer or to an allocated copy, depending on whether the allocator
	// is up.
	char *charp_value = nullptr;

	std::vector<kernel_param> table;

	void
	SetUp() override
	{
		host_double::reset();
		unknown_words.clear();
		// Interrupts start disabled, so an option handler that enables them can be noticed.
		kernel::host_status_ie = 0;
		table = {
			{ "foo_bar", &kernel::param_ops_int, 0644, -1, 0, { &int_value } },
			{ "flag", &kernel::param_ops_bool, 0644, -1, 0, { &bool_value } },
			{ "mod.byte", &kernel::param_ops_byte, 0644, -1, 0, { &byte_value } },
			{ "text", &kernel::param_ops_string, 0644, -1, 0, { &text } },
			{ "list", &kernel::param_array_ops, 0, -1, 0, { &array } },
			{ "path", &kernel::param_ops_charp, 0644, -1, 0, { &charp_value } },
		};
	}

	void
	TearDown() override
	{
		// Frees the copies held by charp parameters; the check that follows then makes every test
		// of this fixture a leak check as well.
		kernel::params_free_all(table.data(), static_cast<unsigned>(table.size()));
		EXPECT_EQ(host_double::live_allocations, 0);
	}

	// Parses line (copied into writable storage kept in line_buffer) at level -1.
	char *
	parse(const std::string &line, kernel::param_unknown_fn unknown = record_unknown)
	{
		// The parser writes into the line, so it needs this copy. The next call overwrites the
		// buffer, so a path value pointing into it is good only until then.
		line_buffer.assign(line.begin(), line.end());
		line_buffer.push_back('\0');
		// Both level bounds are -1, the level of each entry in the table.
		return kernel::params_parse_string("test", line_buffer.data(), table.data(),
			static_cast<unsigned>(table.size()), -1, -1, unknown);
	}

	std::string
	get(const char *name)
	{
		char page[kernel::KERNEL_PARAM_GET_SIZE];
		for (const kernel_param &kp : table) {
			if (std::string(kp.name) == name) {
				kernel::__kernel_param_lock();
				int len = kp.ops->get(page, &kp);
				kernel::__kernel_param_unlock();
				EXPECT_GE(len, 0);
				// Uses the returned length and not a terminator. A negative length would turn into
				// a huge size, so it is replaced by 0.
				return std::string(page, len > 0 ? len : 0);
			}
		}
		ADD_FAILURE() << "no parameter " << name;
		return {};
	}

	std::vector<char> line_buffer;
};

TEST_F(ParserTest, SplitsWordsAndMatchesNamesWithDashesAsUnderscores)
{
	// foo-bar finds foo_bar, and 0x10 is read as 16. In =odd the leading equals sign is part of
	// the name, not the end of an empty one.
	EXPECT_EQ(parse("  foo-bar=5   flag mod.byte=0x10 other x=1 =odd  "), nullptr);
	EXPECT_EQ(int_value, 5);
	EXPECT_TRUE(bool_value);
	EXPECT_EQ(byte_value, 16);
	EXPECT_EQ(unknown_words, (std::vector<std::string>{ "other", "x=1", "=odd" }));

	EXPECT_EQ(parse("foo_bar=7"), nullptr);
	EXPECT_EQ(int_value, 7);
}

TEST_F(ParserTest, QuotesKeepBlanksAndAreRemoved)
{
	// Quotes may enclose just the value or the whole word; "x=y z" is still split at its equals
	// sign. q="" gives an empty value, not a missing one, and the last word is an empty name.
	EXPECT_EQ(parse("text=\"a b c\" \"x=y z\" \"lone word\" q=\"\" \"\""), nullptr);
	EXPECT_STREQ(text_storage, "a b c");
	EXPECT_EQ(unknown_words, (std::vector<std::string>{ "x=y z", "lone word", "q=", "" }));
}

TEST_F(ParserTest, UnterminatedQuoteTakesTheRestOfTheLine)
{
	// The open quote swallows the rest, so flag becomes part of the value and bool_value stays
	// false.
	EXPECT_EQ(parse("a=\"b c flag"), nullptr);
	EXPECT_EQ(unknown_words, (std::vector<std::string>{ "a=b c flag" }));
	EXPECT_FALSE(bool_value);
	EXPECT_EQ(parse("\""), nullptr);
	EXPECT_EQ(unknown_words.back(), "");
}

TEST_F(ParserTest, DoubleDashEndsTheParseAndReturnsTheRest)
{
	char *rest = parse("flag -- foo_bar=3  b");
	ASSERT_FALSE(kernel::IS_ERR_OR_NULL(rest));
	// The rest comes back unparsed: its double blank is still there and foo_bar=3 has not been
	// applied.
	EXPECT_STREQ(rest, "foo_bar=3  b");
	EXPECT_TRUE(bool_value);
	EXPECT_EQ(int_value, 0);

	// "--" with a value is an ordinary word, and a trailing "--" leaves an empty rest.
	EXPECT_EQ(parse("--=1"), nullptr);
	EXPECT_EQ(unknown_words.back(), "--=1");
	rest = parse("flag --");
	// An empty rest is a valid pointer to an empty string, which differs from the null returned
	// when there is no "--".
	ASSERT_FALSE(kernel::IS_ERR_OR_NULL(rest));
	EXPECT_STREQ(rest, "");
}

TEST_F(ParserTest, ErrorsStopAtTheWordWithTheirMessages)
{
	struct error_case {
		const char *line;
		long error;
		const char *message;
	};
	// 12345678 has 8 characters and would need 9 bytes with its terminator, one more than
	// text_storage has; 256 is one above the largest byte value.
	const error_case cases[] = {
		{ "nosuch", -kENOENT, "\0013test: Unknown parameter `nosuch'\n" },
		{ "foo_bar", -kEINVAL, "\0013test: `' invalid for parameter `foo_bar'\n" },
		{ "foo_bar=12z", -kEINVAL, "\0013test: `12z' invalid for parameter `foo_bar'\n" },
		{ "mod.byte=256", -kERANGE, "\0013test: `256' invalid for parameter `mod.byte'\n" },
		{ "flag=maybe", -kEINVAL, "\0013test: `maybe' invalid for parameter `flag'\n" },
		{ "text=12345678", -kENOSPC,
			"\0013test: `12345678' too large for parameter `text'\n" },
		{ "list=1,2,3", -kEINVAL, "\0013list: can only take 2 arguments\n" },
	};
	for (const error_case &c : cases) {
		SCOPED_TRACE(c.line);
		// Cleared so that a message from an earlier case cannot satisfy this one.
		host_double::log.clear();
		// Without a callback an unknown name is an error, which the ENOENT case needs; the other
		// cases fail inside a known parameter.
		char *result = parse(std::string("flag=n ") + c.line + " foo_bar=9",
			c.error == -kENOENT ? nullptr : record_unknown);
		ASSERT_TRUE(kernel::IS_ERR(result));
		EXPECT_EQ(kernel::PTR_ERR(result), c.error);
		EXPECT_TRUE(host_double::logged(c.message)) << (host_double::log.empty() ? "" : host_double::log.back());
		// The word before took effect, the one after did not.
		EXPECT_FALSE(bool_value);
		EXPECT_NE(int_value, 9);
		// Set to true so that flag=n in the next case has something to change.
		bool_value = true;
	}
}

TEST_F(ParserTest, LevelsOutsideTheRangeAreIgnored)
{
	kernel_param late = { "late", &kernel::param_ops_int, 0, 4, 0, { &int_value } };
	char line[] = "late=3";
	// A known name at another level is skipped quietly. It does not count as unknown, as the null
	// callback would then have made it an error.
	EXPECT_EQ(kernel::params_parse_string("x", line, &late, 1, -1, -1, nullptr), nullptr);
	EXPECT_EQ(int_value, 0);
	// A fresh line, because the first call may have changed its own.
	char again[] = "late=3";
	EXPECT_EQ(kernel::params_parse_string("subsys", again, &late, 1, 4, 4, nullptr), nullptr);
	EXPECT_EQ(int_value, 3);
}

TEST_F(ParserTest, UnsafeParameterWarnsAndTaints)
{
	// Entry 0 is foo_bar, so the order of the table matters here.
	table[0].flags = kernel::KERNEL_PARAM_FL_UNSAFE;
	EXPECT_EQ(parse("foo_bar=1"), nullptr);
	EXPECT_TRUE(host_double::logged("\0014Setting dangerous option foo_bar - tainting kernel\n"));
	EXPECT_EQ(host_double::taints, (std::vector<unsigned>{ kernel::TAINT_USER }));
}

int
enable_irqs(char *, char *, const char *)
{
	kernel::local_irq_enable();
	return 0;
}

TEST_F(ParserTest, OptionThatEnablesInterruptsIsReported)
{
	// sneaky is not in the table, so the callback runs and enables interrupts. The parser warns
	// but still reports success.
	EXPECT_EQ(parse("sneaky", enable_irqs), nullptr);
	EXPECT_TRUE(host_double::logged("\0014test: option 'sneaky' enabled irq's!\n"));
}

TEST_F(ParserTest, IntegerTypesRangesAndTexts)
{
	// A null text means that only the result of set is judged.
	struct int_case {
		const kernel::param_ops *ops;
		const char *value;
		int error;
		const char *text;
	};
	// One trailing newline is accepted, and a leading 0 means octal, so -017 is -15. A minus sign
	// on an unsigned type is malformed, not out of range. ulong is tried with the largest 32-bit
	// value.
	const int_case cases[] = {
		{ &kernel::param_ops_byte, "255", 0, "255" },
		{ &kernel::param_ops_byte, "256", -kERANGE, nullptr },
		{ &kernel::param_ops_short, "-32768", 0, "-32768" },
		{ &kernel::param_ops_short, "32768", -kERANGE, nullptr },
		{ &kernel::param_ops_ushort, "0xffff\n", 0, "65535" },
		{ &kernel::param_ops_int, "-017", 0, "-15" },
		{ &kernel::param_ops_int, "+9", 0, "9" },
		{ &kernel::param_ops_uint, "-1", -kEINVAL, nullptr },
		{ &kernel::param_ops_uint, "4294967295", 0, "4294967295" },
		{ &kernel::param_ops_ulong, "4294967295", 0, "4294967295" },
		{ &kernel::param_ops_ullong, "18446744073709551615", 0, "18446744073709551615" },
		{ &kernel::param_ops_ullong, "18446744073709551616", -kERANGE, nullptr },
		{ &kernel::param_ops_long, "", -kEINVAL, nullptr },
	};
	for (const int_case &c : cases) {
		SCOPED_TRACE(c.value);
		// Eight aligned zero bytes can hold any of the integer types in the table.
		alignas(8) unsigned char storage[8] = {};
		kernel_param kp = { "n", c.ops, 0, -1, 0, { storage } };
		// set takes writable text, so the literal is copied first.
		std::string value = c.value;
		kernel::__kernel_param_lock();
		EXPECT_EQ(kp.ops->set(value.data(), &kp), c.error);
		char page[kernel::KERNEL_PARAM_GET_SIZE];
		int len = kp.ops->get(page, &kp);
		kernel::__kernel_param_unlock();
		if (c.text) {
			EXPECT_EQ(std::string(page, len), c.text);
		}
	}
}

TEST_F(ParserTest, BooleanTypes)
{
	bool invbool = false;
	// Starts at 7 so that a stored 1 or 0 is visibly written.
	int bint = 7;
	table.push_back({ "inv", &kernel::param_ops_invbool, 0, -1, 0, { &invbool } });
	table.push_back({ "bint", &kernel::param_ops_bint, 0, -1, 0, { &bint } });

	// inv=1 stores false, yet get("inv") gives Y, since reading inverts the value again. The bare
	// bint counts as true and stores 1.
	EXPECT_EQ(parse("flag=Yes inv=1 bint"), nullptr);
	EXPECT_TRUE(bool_value);
	EXPECT_FALSE(invbool);
	EXPECT_EQ(bint, 1);
	EXPECT_EQ(get("flag"), "Y");
	EXPECT_EQ(get("inv"), "Y");
	EXPECT_EQ(get("bint"), "1");

	EXPECT_EQ(parse("flag=0 inv=n bint=N"), nullptr);
	EXPECT_EQ(get("flag"), "N");
	EXPECT_EQ(get("inv"), "N");
	EXPECT_EQ(bint, 0);

	// invbool takes no bare form.
	EXPECT_EQ(kernel::PTR_ERR(parse("inv")), -kEINVAL);
}

TEST_F(ParserTest, StringFitsOneLessThanItsStorage)
{
	EXPECT_EQ(parse("text=1234567"), nullptr);
	EXPECT_EQ(get("text"), "1234567");
	// Eight characters leave no room for the terminator. The text is refused before anything is
	// copied, so the earlier value survives.
	EXPECT_TRUE(kernel::IS_ERR(parse("text=abcdefgh")));
	EXPECT_TRUE(host_double::logged("\0013text: string doesn't fit in 7 chars.\n"));
	EXPECT_STREQ(text_storage, "1234567");
}

TEST_F(ParserTest, ArraySetsCountAndPrintsCommaSeparated)
{
	EXPECT_EQ(parse("list=4,-5"), nullptr);
	EXPECT_EQ(array_count, 2u);
	EXPECT_EQ(array_storage[0], 4);
	EXPECT_EQ(array_storage[1], -5);
	EXPECT_EQ(get("list"), "4,-5");

	// The count falls to 1, and get prints as many elements as the count says, so the second value
	// from the earlier parse does not appear.
	EXPECT_EQ(parse("list=8"), nullptr);
	EXPECT_EQ(array_count, 1u);
	EXPECT_EQ(get("list"), "8");

	EXPECT_EQ(kernel::PTR_ERR(parse("list=1,x")), -kEINVAL);
	EXPECT_TRUE(host_double::logged("invalid for parameter `list'"));
}

TEST_F(ParserTest, CharpPointsIntoTheLineBeforeTheAllocator)
{
	EXPECT_EQ(parse("path=/boot/x"), nullptr);
	EXPECT_STREQ(charp_value, "/boot/x");
	// The address must lie inside line_buffer: nothing was copied, so the line has to outlive the
	// value.
	EXPECT_GE(charp_value, line_buffer.data());
	EXPECT_LT(charp_value, line_buffer.data() + line_buffer.size());
	EXPECT_EQ(host_double::live_allocations, 0);
	EXPECT_EQ(get("path"), "/boot/x");
}

TEST_F(ParserTest, CharpCopiesOnceTheAllocatorIsUpAndFreesOnlyItsCopies)
{
	// Must be set before the parse, as it decides whether the text is copied or pointed at.
	host_double::slab_ready = true;
	EXPECT_EQ(parse("path=/first"), nullptr);
	EXPECT_STREQ(charp_value, "/first");
	EXPECT_FALSE(charp_value >= line_buffer.data() &&
		charp_value < line_buffer.data() + line_buffer.size());
	EXPECT_EQ(host_double::live_allocations, 1);

	// Replacing frees the old copy.
	EXPECT_EQ(parse("path=/second"), nullptr);
	EXPECT_STREQ(charp_value, "/second");
	// Still one allocation: the new copy was made and the old one freed.
	EXPECT_EQ(host_double::live_allocations, 1);

	// With no memory the old value stays usable.
	host_double::fail_alloc_after = 0;
	EXPECT_EQ(kernel::PTR_ERR(parse("path=/third")), -kENOMEM);
	// The old copy may be freed only after the new one has been obtained; otherwise this would
	// read freed memory.
	EXPECT_STREQ(charp_value, "/second");
	EXPECT_EQ(host_double::live_allocations, 1);
}

TEST_F(ParserTest, CharpRefusesTextsAbove1024Characters)
{
	// 1024 characters is the longest text accepted; one more gives ENOSPC.
	EXPECT_EQ(parse("path=" + std::string(1024, 'a')), nullptr);
	EXPECT_EQ(kernel::PTR_ERR(parse("path=" + std::string(1025, 'a'))), -kENOSPC);
	EXPECT_TRUE(host_double::logged("\0013path: string parameter too long\n"));
}

TEST(ParamNameEqual, DashesAndUnderscoresAreOneCharacter)
{
	EXPECT_TRUE(kernel::param_name_equal("a-b_c", "a_b-c"));
	// A name that is a prefix of the other does not match, whichever side is shorter.
	EXPECT_FALSE(kernel::param_name_equal("ab", "abc"));
	EXPECT_FALSE(kernel::param_name_equal("abc", "ab"));
	// With n = 5 only "root=" is compared and the value after it is ignored. "ro" ends after two
	// characters and so differs from the prefix.
	EXPECT_TRUE(kernel::param_name_equal_n("root=/dev/x", "root=", 5));
	EXPECT_FALSE(kernel::param_name_equal_n("ro", "root=", 5));
	// Equal short names compare equal for any n without reading past their ends.
	EXPECT_TRUE(kernel::param_name_equal_n("ro", "ro", 100));
}

} // namespace
