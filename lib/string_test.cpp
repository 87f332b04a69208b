// String functions at their edges on the board.
#include <kernel/ktest.h>
#include <lib/string.h>

namespace kernel {

namespace {

KTEST(string, copies_report_what_they_could_not_fit)
{
	char buf[4];
	KTEST_EXPECT_EQ(strlcpy(buf, "abcdef", sizeof buf), size_t(6));
	KTEST_EXPECT_STREQ(buf, "abc");
	KTEST_EXPECT_EQ(strlcat(buf, "xyz", sizeof buf), size_t(6));
	KTEST_EXPECT_STREQ(buf, "abc");
	char empty[1] = {'z'};
	KTEST_EXPECT_EQ(strlcpy(empty, "abc", 1), size_t(3));
	KTEST_EXPECT_EQ(empty[0], 0);
}

KTEST(string, comparisons_are_unsigned)
{
	const u8 a[] = {0x61, 0x62}, b[] = {0x61, 0x42}, high[] = {0xff}, low[] = {0x01};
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
	KTEST_EXPECT(strsep(&s, "=") != nullptr);
	KTEST_EXPECT(s == nullptr);
}

} // namespace

} // namespace kernel
