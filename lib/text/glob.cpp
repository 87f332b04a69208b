// Shell-style wildcard matching. One pass over string and pattern; only the most recent '*'
// is ever revisited, so the cost stays linear in the product of the lengths at worst and
// the stack never grows. No state, no locks.
#include <lib/text/glob.h>
#include <lib/types.h>

namespace kernel {

namespace {

// Matches c against the class after '[' at *class_pos (past a leading '!'). Returns -1 when
// the class is never closed (then '[' is an ordinary character), else whether c is in it,
// with *class_pos moved past the ']'.
int
match_class(const char **class_pos, u8 c)
{
	const char *cls = *class_pos;
	bool inverted = *cls == '!';
	cls += inverted;
	bool match = false;
	u8 a = static_cast<u8>(*cls++);
	do {
		u8 b = a;
		if (a == '\0')
			return -1;
		if (cls[0] == '-' && cls[1] != ']') {
			b = static_cast<u8>(cls[1]);
			if (b == '\0')
				return -1;
			cls += 2;
		}
		match |= a <= c && c <= b;
	} while ((a = static_cast<u8>(*cls++)) != ']');
	*class_pos = cls;
	return match != inverted;
}

} // namespace

bool
glob_match(const char *pat, const char *str)
{
	const char *back_pat = nullptr;
	const char *back_str = nullptr;

	for (;;) {
		u8 c = static_cast<u8>(*str++);
		u8 d = static_cast<u8>(*pat++);
		bool literal = true;

		if (d == '?') {
			if (c == '\0')
				return false;
			continue;
		}
		if (d == '*') {
			if (*pat == '\0')
				return true;
			back_pat = pat;
			back_str = --str;
			continue;
		}
		if (d == '[') {
			// A class needs a character: at the end of the string it cannot match, and
			// going on would read past the terminator.
			const char *cls = pat;
			int in_class = c == '\0' ? 0 : match_class(&cls, c);
			if (in_class == 1) {
				pat = cls;
				continue;
			}
			literal = in_class < 0;
		} else if (d == '\\') {
			d = static_cast<u8>(*pat);
			if (d)
				pat++;
		}

		if (literal && c == d) {
			if (d == '\0')
				return true;
			continue;
		}
		if (c == '\0' || !back_pat)
			return false;
		pat = back_pat;
		str = ++back_str;
	}
}

} // namespace kernel
