// Text to IPv4 and IPv6 addresses. Both parsers classify each character and keep a set of
// the classes that may come next; a character outside the set ends the parse with failure.
// The IPv6 parser fills a 16-byte work area group by group and, when it saw "::", moves the
// groups written after it to the end.
#include <kernel/net/core/net_utils.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Character classes; the low byte of a digit's class is its value.
constexpr int cls_xdigit = 0x00010000;
constexpr int cls_digit = 0x00020000;
constexpr int cls_colon_single = 0x00040000;	// a lone ':'
constexpr int cls_colon_first = 0x00080000;	// the first ':' of "::"
constexpr int cls_colon_second = 0x00100000;	// the second ':' of "::"
constexpr int cls_colon = cls_colon_single | cls_colon_first | cls_colon_second;
constexpr int cls_dot = 0x00200000;
constexpr int cls_end = 0x00400000;
constexpr int cls_empty_group = 0x00800000;	// a state mark: the group holds no digits
constexpr int cls_unknown = 0x01000000;

int
classify(char c, int delim)
{
	if (c == delim || c == '\0')
		return cls_end;
	if (c == ':')
		return cls_colon;
	if (c == '.')
		return cls_dot;
	if (c >= '0' && c <= '9')
		return cls_xdigit | cls_digit | (c - '0');
	if (c >= 'a' && c <= 'f')
		return cls_xdigit | (c - 'a' + 10);
	if (c >= 'A' && c <= 'F')
		return cls_xdigit | (c - 'A' + 10);
	return delim == -1 ? cls_end : cls_unknown;
}

char
char_at(const char *s, int left)
{
	return left > 0 ? *s : '\0';
}

} // namespace

int
in4_pton(const char *text, int len, u8 *dst, int delim, const char **end)
{
	if (len < 0)
		len = static_cast<int>(strlen(text));
	const char *s = text;
	u8 out[4];
	int parts = 0, value = 0, ret = 0;
	bool digits = false;
	for (;; s++, len--) {
		const int c = classify(char_at(s, len), delim);
		if (!(c & (cls_digit | cls_dot | cls_end | cls_colon)))
			break;
		if (c & (cls_dot | cls_end | cls_colon)) {
			if (!digits)
				break;
			out[parts++] = static_cast<u8>(value);
			value = 0;
			digits = false;
			if (c & (cls_end | cls_colon)) {
				if (parts == 4) {
					memcpy(dst, out, 4);
					ret = 1;
				}
				break;
			}
		} else {
			value = value * 10 + (c & 0xff);
			digits = true;
			if (value > 255)
				break;
		}
		if (parts >= 4)
			break;
	}
	if (end)
		*end = s;
	return ret;
}

int
in6_pton(const char *text, int len, u8 *dst, int delim, const char **end)
{
	if (len < 0)
		len = static_cast<int>(strlen(text));
	u8 work[16] = {};
	unsigned pos = 0;		// output position in work
	int gap = -1;			// output position of "::", -1 while none
	unsigned group = 0;
	const char *group_start = text;
	int allowed = cls_xdigit | cls_colon_first | cls_empty_group;
	const char *s = text;
	int ret = 0;

	for (;; s++, len--) {
		const int c = classify(char_at(s, len), delim);
		if (!(c & allowed))
			goto out;
		if (c & (cls_end | cls_colon)) {
			if (!(allowed & cls_empty_group)) {
				work[pos++] = static_cast<u8>(group >> 8);
				work[pos++] = static_cast<u8>(group);
			}
			group = 0;
			if (c & cls_end)
				break;
			switch (allowed & cls_colon) {
			case cls_colon_second:
				gap = static_cast<int>(pos);
				allowed = cls_xdigit | cls_end;
				if (pos >= sizeof work)
					allowed |= cls_empty_group;
				break;
			case cls_colon_single | cls_colon_first:
				allowed = cls_xdigit | cls_colon_second;
				break;
			case cls_colon_single:
				allowed = cls_xdigit;
				break;
			case cls_colon_first:
				allowed = cls_colon_second;
				break;
			default:
				allowed = 0;
			}
			group_start = s + 1;
		} else if (c & cls_dot) {
			const int rest = len + static_cast<int>(s - group_start);
			if (!in4_pton(group_start, rest, work + pos, delim, &s))
				goto out;
			pos += 4;
			break;
		} else {
			group = group << 4 | (c & 0xff);
			allowed = cls_colon_single | cls_end;
			if (!(group & 0xf000))
				allowed |= cls_xdigit;
			if (gap < 0 && pos + 2 < sizeof work) {
				allowed |= cls_colon_first;
				allowed &= ~cls_end;
			}
			if (pos + 2 >= sizeof work)
				allowed &= ~(cls_colon_single | cls_colon_first);
		}
		if ((gap >= 0 && pos + 4 < sizeof work) || pos + 4 == sizeof work)
			allowed |= cls_dot;
		if (pos >= sizeof work)
			allowed &= ~(cls_xdigit | cls_colon);
	}

	if (gap >= 0) {
		const unsigned tail = pos - static_cast<unsigned>(gap);
		memset(dst, 0, 16);
		memcpy(dst, work, static_cast<unsigned>(gap));
		memcpy(dst + 16 - tail, work + gap, tail);
	} else {
		memcpy(dst, work, 16);
	}
	ret = 1;
out:
	if (end)
		*end = s;
	return ret;
}

} // namespace kernel
