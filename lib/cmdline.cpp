// Boot-option readers: integers, integer lists with ranges, and sizes with suffixes.
#include <lib/text/sscanf.h>
#include <lib/text/cmdline.h>

namespace kernel {

// Parses numbers from option text, moving a cursor past what was consumed. get_option reports what
// follows the integer: 0 for no integer, 1 for nothing special, 2 for a comma, which it skips, and
// 3 for a hyphen, which it leaves for get_options to expand as a range.
int
get_option(char **str, int *pint)
{
	char *cur = *str;
	if (!cur || !*cur)
		return 0;
	int value = static_cast<int>(simple_strtol(cur, str, 0));
	if (cur == *str)
		return 0;
	*pint = value;
	if (**str == ',') {
		(*str)++;
		return 2;
	}
	if (**str == '-')
		return 3;
	return 1;
}

// nints counts slot 0, which receives the number of values stored. "2-4,7" with room to spare
// gives {4, 2, 3, 4, 7}.
char *
get_options(const char *str, int nints, int *ints)
{
	char *cur = const_cast<char *>(str);
	int i = 1;
	while (i < nints) {
		int res = get_option(&cur, ints + i);
		if (res == 0)
			break;
		if (res == 3) {
			// a-b: store a .. b-1 here; the next pass reads b as an ordinary number.
			s64 low = ints[i];
			cur++;
			s64 high = static_cast<int>(simple_strtol(cur, nullptr, 0));
			// i has not advanced, so the low end of a descending range is not counted.
			if (high < low)
				break;
			for (s64 v = low; v < high && i < nints; v++)
				ints[i++] = static_cast<int>(v);
			continue;
		}
		i++;
		if (res == 1)
			break;
	}
	ints[0] = i - 1;
	return cur;
}

u64
memparse(const char *ptr, char **retptr)
{
	char *end;
	u64 value = simple_strtoull(ptr, &end, 0);
	unsigned shift = 0;
	switch (*end) {
	case 'E': case 'e': shift = 60; break;
	case 'P': case 'p': shift = 50; break;
	case 'T': case 't': shift = 40; break;
	case 'G': case 'g': shift = 30; break;
	case 'M': case 'm': shift = 20; break;
	case 'K': case 'k': shift = 10; break;
	}
	// Only a recognised suffix is consumed: "64K" gives 64 << 10 = 65536.
	if (shift) {
		value <<= shift;
		end++;
	}
	if (retptr)
		*retptr = end;
	return value;
}

} // namespace kernel
