// Lenient number readers, the formatted scanner, boot-option readers and argv_split.
#include <gtest/gtest.h>

#include <string>

#include <lib/text/sscanf.h>
#include <lib/text/cmdline.h>

#include "host_env.h"

namespace {

TEST(SimpleStrtoTest, RadixAndEnd)
{
	struct {
		const char *text;
		unsigned base;
		unsigned long value;
		int consumed;
	} cases[] = {
		{"0x1fz", 0, 31, 4}, {"0xg", 0, 0, 1},	 {"019", 0, 1, 2},  {"-5", 0, 0, 0},
		{"0xg", 16, 0, 2},   {"ff", 16, 255, 2}, {"12 3", 10, 12, 2}, {"777", 8, 511, 3},
	};
	for (auto &c : cases) {
		char *end;
		EXPECT_EQ(kernel::simple_strtoul(c.text, &end, c.base), c.value) << c.text;
		EXPECT_EQ(end - c.text, c.consumed) << c.text;
	}
	EXPECT_EQ(kernel::simple_strtol("-17", nullptr, 0), -17);
	EXPECT_EQ(kernel::simple_strtol("-2147483648", nullptr, 0), INT32_MIN);
	EXPECT_EQ(kernel::simple_strtoll("-9223372036854775808", nullptr, 10), INT64_MIN);
	EXPECT_EQ(kernel::simple_strtoull("18446744073709551617", nullptr, 10), 1u);	// wraps
	EXPECT_EQ(kernel::simple_strtoul("4294967297", nullptr, 10), 1u);
}

TEST(SscanfTest, Conversions)
{
	int d = 0;
	unsigned x = 0;
	char word[8] = {};
	EXPECT_EQ(kernel::sscanf("12 abc 0x1f", "%d %s %x", &d, word, &x), 3);
	EXPECT_EQ(d, 12);
	EXPECT_STREQ(word, "abc");
	EXPECT_EQ(x, 31u);

	int a = 0, b = 0;
	EXPECT_EQ(kernel::sscanf("1234", "%2d%d", &a, &b), 2);
	EXPECT_EQ(a, 12);
	EXPECT_EQ(b, 34);
	EXPECT_EQ(kernel::sscanf("-1234", "%3d", &a), 1);
	EXPECT_EQ(a, -12);
	EXPECT_EQ(kernel::sscanf("0x1234", "%4i", &a), 1);
	EXPECT_EQ(a, 0x12);

	EXPECT_EQ(kernel::sscanf("ff", "%d", &a), 0);
	unsigned char byte = 0;
	EXPECT_EQ(kernel::sscanf("1ff", "%hhx", &byte), 1);
	EXPECT_EQ(byte, 0xff);
	unsigned short half = 0;
	EXPECT_EQ(kernel::sscanf("70000", "%hu", &half), 1);
	EXPECT_EQ(half, 70000 & 0xffff);
	unsigned long long big = 0;
	EXPECT_EQ(kernel::sscanf("123456789012", "%llu", &big), 1);
	EXPECT_EQ(big, 123456789012ull);
	EXPECT_EQ(kernel::sscanf("9", "%o", &a), 0);
	EXPECT_EQ(kernel::sscanf("-010", "%i", &a), 1);
	EXPECT_EQ(a, -8);
}

TEST(SscanfTest, LiteralsSkipsAndCounts)
{
	int a = 0, b = 0, n = 0;
	char c[3] = {};
	EXPECT_EQ(kernel::sscanf("x=5,y=7", "x=%d,y=%d%n", &a, &b, &n), 2);
	EXPECT_EQ(b, 7);
	EXPECT_EQ(n, 7);
	EXPECT_EQ(kernel::sscanf("skip 9", "%*s %d", &a), 1);
	EXPECT_EQ(a, 9);
	EXPECT_EQ(kernel::sscanf("x=5", "y=%d", &a), 0);
	EXPECT_EQ(kernel::sscanf("ab", "%2c", c), 1);
	EXPECT_STREQ(c, "ab");
	EXPECT_EQ(kernel::sscanf("50%", "%d%%", &a), 1);
	EXPECT_EQ(kernel::sscanf("", "%d", &a), 0);
	char longword[8] = {};
	EXPECT_EQ(kernel::sscanf("abcdefgh", "%3s", longword), 1);
	EXPECT_STREQ(longword, "abc");
}

TEST(CmdlineTest, GetOption)
{
	char text[] = "12,13";
	char *p = text;
	int v = 0;
	EXPECT_EQ(kernel::get_option(&p, &v), 2);
	EXPECT_EQ(v, 12);
	EXPECT_STREQ(p, "13");
	EXPECT_EQ(kernel::get_option(&p, &v), 1);
	EXPECT_EQ(v, 13);
	char range[] = "4-6";
	p = range;
	EXPECT_EQ(kernel::get_option(&p, &v), 3);
	EXPECT_STREQ(p, "-6");
	char junk[] = "abc";
	p = junk;
	v = 99;
	EXPECT_EQ(kernel::get_option(&p, &v), 0);
	EXPECT_EQ(v, 99);
	p = nullptr;
	EXPECT_EQ(kernel::get_option(&p, &v), 0);
}

std::vector<int>
options(const char *text, int n)
{
	std::vector<int> ints(n + 1, -1);
	kernel::get_options(text, n, ints.data());
	EXPECT_EQ(ints[n], -1) << "stored past the array";
	return std::vector<int>(ints.begin() + 1, ints.begin() + 1 + ints[0]);
}

TEST(CmdlineTest, GetOptionsExpandsRangesWithinTheArray)
{
	EXPECT_EQ(options("1-4,9", 10), (std::vector<int>{1, 2, 3, 4, 9}));
	EXPECT_EQ(options("1-3,7", 10), (std::vector<int>{1, 2, 3, 7}));
	EXPECT_EQ(options("5-2", 10), (std::vector<int>{}));
	EXPECT_EQ(options("3-3", 10), (std::vector<int>{3}));
	EXPECT_EQ(options("1,2,3,4,5", 3), (std::vector<int>{1, 2}));
	EXPECT_EQ(options("0-1000", 5), (std::vector<int>{0, 1, 2, 3}));
	EXPECT_EQ(options("", 5), (std::vector<int>{}));
}

TEST(CmdlineTest, Memparse)
{
	char *end;
	const char *t = "64M";
	EXPECT_EQ(kernel::memparse(t, &end), 64ull << 20);
	EXPECT_EQ(end, t + 3);
	t = "1x";
	EXPECT_EQ(kernel::memparse(t, &end), 1u);
	EXPECT_EQ(end, t + 1);
	EXPECT_EQ(kernel::memparse("0x10k", nullptr), 16384u);
	EXPECT_EQ(kernel::memparse("2G", nullptr), 2ull << 30);
	EXPECT_EQ(kernel::memparse("1e", nullptr), 1ull << 60);
	EXPECT_EQ(kernel::memparse("17E", nullptr), 1ull << 60);	// bits shifted out are lost
}

TEST(ArgvSplitTest, SplitsAtWhiteSpace)
{
	host_double::reset_env();
	int argc = -1;
	char **argv = kernel::argv_split(kernel::GFP_KERNEL, "  a  bc\td  ", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 3);
	EXPECT_STREQ(argv[0], "a");
	EXPECT_STREQ(argv[1], "bc");
	EXPECT_STREQ(argv[2], "d");
	EXPECT_EQ(argv[3], nullptr);
	kernel::argv_free(argv);

	argv = kernel::argv_split(kernel::GFP_KERNEL, "", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 0);
	EXPECT_EQ(argv[0], nullptr);
	kernel::argv_free(argv);
	EXPECT_EQ(host_double::live_allocations, 0);
}

TEST(ArgvSplitTest, FailedAllocationLeavesNothing)
{
	for (int after = 0; after < 2; after++) {
		host_double::reset_env();
		host_double::fail_alloc_after = after;
		EXPECT_EQ(kernel::argv_split(kernel::GFP_KERNEL, "a b", nullptr), nullptr);
		EXPECT_EQ(host_double::live_allocations, 0) << "failing allocation " << after;
	}
}

} // namespace
