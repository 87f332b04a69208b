// The option-token parser: a pattern matcher with printf-like conversions that records where
// each argument lies in the option, the readers that turn those arguments into numbers and
// strings, and a glob matcher with "*" and "?". Options come from user space (mount data),
// so every read stops at the option's terminator. No locks: nothing here is shared.
#include <uapi/errno.h>
#include <lib/env.h>
#include <lib/text/ctype.h>
#include <lib/text/sscanf.h>
#include <lib/text/parser.h>
#include <lib/string.h>

namespace kernel {

namespace {

// The readers' end pointer also moves past a lone sign or hex prefix, so a number was only
// read when the last character it took is a digit.
bool
digits_were_read(const char *start, const char *end)
{
	return end != start && isxdigit(static_cast<u8>(end[-1]));
}

// Sets arg->to past the number at arg->from; false when no digit was read.
bool
match_number_arg(char conversion, match_arg *arg)
{
	switch (conversion) {
	case 'd':
		simple_strtol(arg->from, &arg->to, 0);
		break;
	case 'u':
		simple_strtoul(arg->from, &arg->to, 0);
		break;
	case 'o':
		simple_strtoul(arg->from, &arg->to, 8);
		break;
	case 'x':
		simple_strtoul(arg->from, &arg->to, 16);
		break;
	default:
		return false;
	}
	return digits_were_read(arg->from, arg->to);
}

// "%s" takes the rest of the option, or its first width characters.
bool
match_string_arg(long width, match_arg *arg)
{
	size_t len = strlen(arg->from);
	if (len == 0)
		return false;
	if (width >= 0 && static_cast<size_t>(width) < len)
		len = static_cast<size_t>(width);
	arg->to = arg->from + len;
	return true;
}

bool
match_one(char *s, const char *p, match_arg args[])
{
	int argc = 0;
	if (!p)
		return true;
	for (;;) {
		const char *meta = strchr(p, '%');
		if (!meta)
			return strcmp(p, s) == 0;
		auto literal = static_cast<size_t>(meta - p);
		if (strncmp(p, s, literal) != 0)
			return false;
		s += literal;
		p = meta + 1;

		long width = -1;
		if (isdigit(static_cast<u8>(*p))) {
			char *after;
			width = static_cast<long>(simple_strtoul(p, &after, 10));
			p = after;
		} else if (*p == '%') {
			if (*s != '%')
				return false;
			s++;
			p++;
			continue;
		}

		if (argc >= MAX_OPT_ARGS)
			return false;
		match_arg *arg = &args[argc];
		arg->from = s;
		char conversion = *p++;
		bool ok = conversion == 's' ? match_string_arg(width, arg)
					    : match_number_arg(conversion, arg);
		if (!ok)
			return false;
		s = arg->to;
		argc++;
	}
}

size_t
arg_length(const match_arg *arg)
{
	return static_cast<size_t>(arg->to - arg->from);
}

} // namespace

int
match_token(char *s, const match_table_entry *table, match_arg args[])
{
	const match_table_entry *p = table;
	while (!match_one(s, p->pattern, args))
		p++;
	return p->token;
}

int
match_number(const match_arg *arg, int *result, int base)
{
	size_t len = arg_length(arg);
	auto *buf = static_cast<char *>(__kmalloc(len + 1, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	memcpy(buf, arg->from, len);
	buf[len] = '\0';

	char *end;
	long value = simple_strtol(buf, &end, static_cast<unsigned>(base));
	int ret = 0;
	if (digits_were_read(buf, end))
		*result = static_cast<int>(value);
	else
		ret = -EINVAL;
	kfree(buf);
	return ret;
}

int
match_int(const match_arg *arg, int *result)
{
	return match_number(arg, result, 0);
}

int
match_octal(const match_arg *arg, int *result)
{
	return match_number(arg, result, 8);
}

int
match_hex(const match_arg *arg, int *result)
{
	return match_number(arg, result, 16);
}

size_t
match_strlcpy(char *dest, const match_arg *arg, size_t size)
{
	size_t len = arg_length(arg);
	if (size) {
		size_t copied = len >= size ? size - 1 : len;
		memcpy(dest, arg->from, copied);
		dest[copied] = '\0';
	}
	return len;
}

char *
match_strdup(const match_arg *arg)
{
	size_t len = arg_length(arg);
	auto *p = static_cast<char *>(__kmalloc(len + 1, GFP_KERNEL));
	if (p) {
		memcpy(p, arg->from, len);
		p[len] = '\0';
	}
	return p;
}

// Only the most recent star is revisited: on a mismatch it takes one more character.
bool
match_wildcard(const char *pattern, const char *text)
{
	const char *s = text;
	const char *p = pattern;
	const char *restart_text = text;
	const char *restart_pattern = pattern;
	bool star = false;

	while (*s) {
		if (*p == '?') {
			s++;
			p++;
		} else if (*p == '*') {
			star = true;
			restart_text = s;
			if (!*++p)
				return true;
			restart_pattern = p;
		} else if (*s == *p) {
			s++;
			p++;
		} else {
			if (!star)
				return false;
			s = ++restart_text;
			p = restart_pattern;
		}
	}
	if (*p == '*')
		p++;
	return !*p;
}

} // namespace kernel
