// Strings, memory scanning and character classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <lib/text/ctype.h>
#include <lib/string.h>

namespace {

TEST(CtypeTest, Latin1ClassesAndFolding)
{
	EXPECT_TRUE(kernel::isspace('\t') && kernel::isspace('\r') && kernel::isspace(' '));
	EXPECT_TRUE(kernel::isspace(0xa0));
	EXPECT_FALSE(kernel::isspace(0x85) || kernel::isspace(0x1c));
	EXPECT_TRUE(kernel::isxdigit('F') && kernel::isxdigit('a') && !kernel::isxdigit('g'));
	EXPECT_TRUE(kernel::isupper(0xc9) && kernel::islower(0xe9) && kernel::ispunct(0xd7));
	EXPECT_FALSE(kernel::isalpha(0x9f));
	EXPECT_EQ(kernel::tolower(0xc9), 0xe9);
	EXPECT_EQ(kernel::tolower(0xd7), 0xd7);	// the multiplication sign is not a letter
	EXPECT_EQ(kernel::toupper('q'), 'Q');
	EXPECT_TRUE(kernel::isprint(' ') && !kernel::isprint('\n'));
}

TEST(StringTest, BoundedCopyAndAppend)
{
	char buf[8];
	memset(buf, 'X', sizeof(buf));
	EXPECT_EQ(kernel::strlcpy(buf, "hello", 3), 5u);
	EXPECT_STREQ(buf, "he");
	EXPECT_EQ(kernel::strlcpy(buf, "hello", 0), 5u);
	EXPECT_STREQ(buf, "he");

	char cat[4] = "ab";
	EXPECT_EQ(kernel::strlcat(cat, "cd", sizeof(cat)), 4u);
	EXPECT_STREQ(cat, "abc");

	char n[8] = "ab";
	kernel::strncat(n, "cdef", 2);
	EXPECT_STREQ(n, "abcd");
	kernel::strncat(n, "zz", 0);
	EXPECT_STREQ(n, "abcd");
}

TEST(StringDeathTest, StrlcatOntoOverlongDestinationStops)
{
	char big[8] = "abcdefg";
	EXPECT_DEATH(kernel::strlcat(big, "x", 4), "");
}

TEST(StringTest, SearchFunctions)
{
	const char *s = "abcabc";
	EXPECT_EQ(kernel::strchr(s, 'c'), s + 2);
	EXPECT_EQ(kernel::strchr(s, 0), s + 6);
	EXPECT_EQ(kernel::strchr(s, 'z'), nullptr);
	EXPECT_EQ(kernel::strchrnul(s, 'z'), s + 6);
	EXPECT_EQ(kernel::strrchr(s, 'a'), s + 3);
	EXPECT_EQ(kernel::strrchr(s, 'z'), nullptr);
	EXPECT_EQ(kernel::strnchr(s, 2, 'c'), nullptr);
	EXPECT_EQ(kernel::strnchr(s, 3, 'c'), s + 2);
	EXPECT_EQ(kernel::strspn(s, "ba"), 2u);
	EXPECT_EQ(kernel::strcspn(s, "c"), 2u);
	EXPECT_EQ(kernel::strpbrk(s, "xc"), s + 2);
	EXPECT_EQ(kernel::strstr(s, "ca"), s + 2);
	EXPECT_EQ(kernel::strstr(s, ""), s);
	EXPECT_EQ(kernel::strstr(s, "abcd"), nullptr);
	EXPECT_EQ(kernel::strnstr(s, "bc", 3), s + 1);
	EXPECT_EQ(kernel::strnstr(s, "ca", 3), nullptr);	// would end past the limit
	EXPECT_EQ(kernel::strnstr(s, "", 0), s);
}

// A limit longer than the string must not let the search run past its terminator.
TEST(StringTest, StrnstrStopsAtTerminator)
{
	char buf[8] = {'a', 'b', '\0', 'x', 'y', 'z', 0, 0};
	EXPECT_EQ(kernel::strnstr(buf, "xy", sizeof(buf)), nullptr);
}

TEST(StringTest, StrsepSplitsIncludingEmptyTokens)
{
	char text[] = "a,,b";
	char *p = text;
	EXPECT_STREQ(kernel::strsep(&p, ","), "a");
	EXPECT_STREQ(kernel::strsep(&p, ","), "");
	EXPECT_STREQ(kernel::strsep(&p, ","), "b");
	EXPECT_EQ(p, nullptr);
	EXPECT_EQ(kernel::strsep(&p, ","), nullptr);
}

TEST(StringTest, CaseInsensitiveCompare)
{
	EXPECT_LT(kernel::strcasecmp("ABC", "abd"), 0);
	EXPECT_EQ(kernel::strcasecmp("\xc9t\xc9", "\xe9T\xe9"), 0);
	EXPECT_EQ(kernel::strncasecmp("abcX", "ABCY", 3), 0);
	EXPECT_EQ(kernel::strncasecmp("a", "b", 0), 0);
	EXPECT_EQ(kernel::strncasecmp("ab", "abc", 5), -'c');
	EXPECT_EQ(kernel::strnicmp("ab", "AB", 2), 0);
	EXPECT_GT(kernel::strcmp("\xff", "a"), 0);	// bytes compare unsigned
	EXPECT_EQ(kernel::strncmp("abx", "aby", 2), 0);
}

TEST(StringTest, TrimAndSpaces)
{
	char text[] = "  x y \n";
	EXPECT_STREQ(kernel::strim(text), "x y");
	char empty[] = "";
	EXPECT_EQ(kernel::strim(empty), empty);
	char blank[] = " \t ";
	EXPECT_STREQ(kernel::strim(blank), "");
	EXPECT_STREQ(kernel::skip_spaces("\xa0 z"), "z");
}

TEST(StringTest, SysfsStreqIgnoresOneTrailingNewline)
{
	EXPECT_TRUE(kernel::sysfs_streq("on\n", "on"));
	EXPECT_TRUE(kernel::sysfs_streq("on", "on\n"));
	EXPECT_TRUE(kernel::sysfs_streq("on", "on"));
	EXPECT_FALSE(kernel::sysfs_streq("on\n\n", "on"));
	EXPECT_FALSE(kernel::sysfs_streq("on", "off"));
	EXPECT_FALSE(kernel::sysfs_streq("o", "on"));
}

TEST(StringTest, Strtobool)
{
	struct {
		const char *text;
		int rv;
		bool value;
	} cases[] = {{"Yes", 0, true}, {"1", 0, true}, {"n", 0, false}, {"0", 0, false},
		     {"off", -22, true}, {"", -22, true}};
	for (auto &c : cases) {
		bool value = true;
		EXPECT_EQ(kernel::strtobool(c.text, &value), c.rv) << c.text;
		EXPECT_EQ(value, c.value) << c.text;
	}
}

TEST(MemoryTest, MoveCopesWithOverlapBothWays)
{
	char up[] = "abcdef";
	kernel::memmove(up + 2, up, 4);
	EXPECT_STREQ(up, "ababcd");
	char down[] = "abcdef";
	kernel::memmove(down, down + 2, 4);
	EXPECT_STREQ(down, "cdefef");
	EXPECT_EQ(kernel::memcmp("\x61\x62", "\x61\x42", 2), 32);
	EXPECT_LT(kernel::memcmp("a\x01", "a\xff", 2), 0);
}

// Every alignment of both ends and lengths around the word loops' edges, overlapping both
// ways for memmove, against a byte-by-byte model.
TEST(MemoryTest, BlockFunctionsAtEveryAlignment)
{
	unsigned char src[96], dst[96], model[96];
	for (size_t i = 0; i < sizeof(src); i++)
		src[i] = static_cast<unsigned char>(i * 7 + 1);
	for (size_t from = 0; from < 4; from++) {
		for (size_t to = 0; to < 4; to++) {
			for (size_t n = 0; n <= 40; n++) {
				std::fill(std::begin(dst), std::end(dst), 0xee);
				std::copy(std::begin(dst), std::end(dst), model);
				std::copy(src + from, src + from + n, model + to);
				kernel::memcpy(dst + to, src + from, n);
				ASSERT_TRUE(std::equal(dst, dst + sizeof(dst), model))
					<< "memcpy " << from << " " << to << " " << n;
				std::fill(model + to, model + to + n, 0x5a);
				kernel::memset(dst + to, 0x5a, n);
				ASSERT_TRUE(std::equal(dst, dst + sizeof(dst), model))
					<< "memset " << to << " " << n;
				for (size_t shift : {to, to + 4, to + 5, to + 16}) {
					std::copy(std::begin(src), std::end(src), dst);
					std::copy(std::begin(src), std::end(src), model);
					std::copy_backward(src + from, src + from + n, model + shift + n);
					kernel::memmove(dst + shift, dst + from, n);
					ASSERT_TRUE(std::equal(dst, dst + sizeof(dst), model))
						<< "memmove up " << from << " " << shift << " " << n;
					std::copy(std::begin(src), std::end(src), dst);
					std::copy(std::begin(src), std::end(src), model);
					std::copy(src + shift, src + shift + n, model + from);
					kernel::memmove(dst + from, dst + shift, n);
					ASSERT_TRUE(std::equal(dst, dst + sizeof(dst), model))
						<< "memmove down " << from << " " << shift << " " << n;
				}
			}
		}
	}
}

TEST(MemoryTest, ScanFunctions)
{
	unsigned char buf[100] = {};
	EXPECT_EQ(kernel::memchr_inv(buf, 0, sizeof(buf)), nullptr);
	// Every offset and length, so the byte-wise head, the word loop and the tail all count.
	for (size_t start = 0; start < 9; start++) {
		for (size_t pos = start; pos < sizeof(buf); pos += 7) {
			buf[pos] = 5;
			EXPECT_EQ(kernel::memchr_inv(buf + start, 0, sizeof(buf) - start), buf + pos);
			EXPECT_EQ(kernel::memchr_inv(buf + start, 0, pos - start), nullptr);
			buf[pos] = 0;
		}
	}
	buf[37] = 1;
	EXPECT_EQ(kernel::memchr_inv(buf, 0, sizeof(buf)), buf + 37);
	EXPECT_EQ(kernel::memchr(buf, 1, sizeof(buf)), buf + 37);
	EXPECT_EQ(kernel::memchr(buf, 1, 37), nullptr);
	EXPECT_EQ(kernel::memscan(buf, 1, 20), buf + 20);
	EXPECT_EQ(kernel::memscan(buf, 1, 100), buf + 37);
	kernel::memset(buf, 0xab, 10);
	EXPECT_EQ(kernel::memchr_inv(buf, 0xab, 10), nullptr);
	kernel::memzero_explicit(buf, 10);
	EXPECT_EQ(kernel::memchr_inv(buf, 0, 37), nullptr);
}

} // namespace
