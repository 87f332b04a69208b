// Text and file helpers of test programs.
#include <uapi/fs/fcntl.h>
#include <uapi/fs/stat.h>
#include <usr/check.h>
#include <usr/syscalls.h>
#include <usr/text.h>

namespace usr {

using namespace kernel;

size_t
text_length(const char *s)
{
	size_t n = 0;
	while (s[n])
		n++;
	return n;
}

bool
text_equal(const char *a, const char *b)
{
	while (*a && *a == *b)
		a++, b++;
	return *a == *b;
}

bool
starts_with(const char *s, const char *prefix)
{
	while (*prefix)
		if (*s++ != *prefix++)
			return false;
	return true;
}

bool
bytes_equal(const void *a, const void *b, long n)
{
	const auto *x = static_cast<const unsigned char *>(a);
	const auto *y = static_cast<const unsigned char *>(b);
	for (long i = 0; i < n; i++)
		if (x[i] != y[i])
			return false;
	return true;
}

const char *
text_find(const char *haystack, const char *needle)
{
	for (; *haystack; haystack++)
		if (starts_with(haystack, needle))
			return haystack;
	return *needle ? nullptr : haystack;
}

char *
text_append(char *at, const char *s)
{
	while (*s)
		*at++ = *s++;
	*at = '\0';
	return at;
}

char *
text_append_number(char *at, long v)
{
	char digits[12];
	int n = 0;
	const bool negative = v < 0;
	unsigned long u = negative ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
	do {
		digits[n++] = char('0' + u % 10);
		u /= 10;
	} while (u);
	if (negative)
		*at++ = '-';
	while (n)
		*at++ = digits[--n];
	*at = '\0';
	return at;
}

long
text_decimal(const char *s)
{
	long v = 0;
	for (; *s >= '0' && *s <= '9'; s++)
		v = v * 10 + (*s - '0');
	return v;
}

long
read_file(const char *path, char *out, size_t size)
{
	out[0] = '\0';
	const long fd = sys_open(path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	size_t total = 0;
	long got = 0;
	while (total < size - 1 && (got = sys_read(fd, out + total, size - 1 - total)) > 0)
		total += size_t(got);
	sys_close(fd);
	out[total] = '\0';
	return got < 0 && total == 0 ? got : long(total);
}

long
write_file(const char *path, const char *text)
{
	const long fd = sys_open(path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	const long put = sys_write(fd, text, text_length(text));
	sys_close(fd);
	return put;
}

bool
path_exists(const char *path)
{
	const long fd = sys_open(path, O_PATH, 0);
	if (fd < 0)
		return false;
	sys_close(fd);
	return true;
}

bool
name_exists(const char *name)
{
	user_stat64 st = {};
	return sys_lstat64(name, &st) == 0;
}

bool
is_link(const char *path)
{
	char target[160];
	return sys_readlink(path, target, sizeof target) > 0;
}

void
check_file_text(const char *name, const char *path, const char *want)
{
	char text[256];
	const long got = read_file(path, text, sizeof text);
	if (got < 0)
		check_eq(name, got, 0);
	else
		check(name, text_equal(text, want), text);
}

} // namespace usr
