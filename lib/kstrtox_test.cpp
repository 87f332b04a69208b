// Number parsing on the board: bases, range limits of the 32-bit types and what follows the
// digits.
#include <uapi/errno.h>
#include <kernel/ktest.h>
#include <lib/text/kstrtox.h>

namespace kernel {

namespace {

struct uint_case {
	const char *text;
	unsigned base;
	int result;
	unsigned value;
};

const uint_case uint_cases[] = {
	{"0", 10, 0, 0},
	{"4294967295", 10, 0, 4294967295u},
	{"4294967296", 10, -ERANGE, 0},
	{"0x1f", 0, 0, 31},
	{"017", 0, 0, 15},
	{"1f", 16, 0, 31},
	{"12\n", 10, 0, 12},
	{"12a", 10, -EINVAL, 0},
	{"", 10, -EINVAL, 0},
	{"-1", 10, -EINVAL, 0},
	{"+7", 10, 0, 7},
};

KTEST(kstrtox, unsigned_int_bases_limits_and_junk)
{
	for (const uint_case &c : uint_cases) {
		unsigned value = 0;
		int result = kstrtouint(c.text, c.base, &value);
		KTEST_EXPECT_EQ(result, c.result);
		if (!c.result)
			KTEST_EXPECT_EQ(value, c.value);
	}
}

KTEST(kstrtox, signed_limits)
{
	int v = 0;
	KTEST_EXPECT_EQ(kstrtoint("-2147483648", 10, &v), 0);
	KTEST_EXPECT_EQ(v, int(0x80000000u));
	KTEST_EXPECT_EQ(kstrtoint("2147483648", 10, &v), -ERANGE);
	s64 w = 0;
	KTEST_EXPECT_EQ(kstrtoll("-9223372036854775808", 10, &w), 0);
	KTEST_EXPECT_EQ(kstrtoll("9223372036854775808", 10, &w), -ERANGE);
	long l = 0;
	KTEST_EXPECT_EQ(kstrtol("4294967295", 10, &l), -ERANGE);	// long is 32 bits here
}

} // namespace

} // namespace kernel
