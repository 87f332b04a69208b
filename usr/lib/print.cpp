// Formatted output of test programs, written through the write system call in whole lines
// so that each one reaches the console as one record.
#include <stdarg.h>

#include <usr/print.h>
#include <usr/syscalls.h>

namespace usr {

namespace {

char line[256];
unsigned used;

void
put(char c)
{
	line[used++] = c;
	if (c == '\n' || used == sizeof line)
		print_flush();
}

void
put_string(const char *s)
{
	while (*s)
		put(*s++);
}

void
put_number(unsigned long value, unsigned base, bool negative, unsigned width, char pad)
{
	char digits[12];
	unsigned n = 0;
	do {
		digits[n++] = "0123456789abcdef"[value % base];
		value /= base;
	} while (value);
	if (negative)
		digits[n++] = '-';
	for (; width > n; width--)
		put(pad);
	while (n)
		put(digits[--n]);
}

} // namespace

void
print_flush()
{
	if (used)
		(void)sys_write(1, line, used);
	used = 0;
}

void
print(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			put(*fmt);
			continue;
		}
		fmt++;
		const char pad = *fmt == '0' ? '0' : ' ';
		unsigned width = 0;
		while (*fmt >= '0' && *fmt <= '9')
			width = width * 10 + unsigned(*fmt++ - '0');
		if (*fmt == 'l')
			fmt++;	// long and int are both 32 bits here
		switch (*fmt) {
		case 'd': {
			const long v = va_arg(ap, long);
			put_number(v < 0 ? 0ul - (unsigned long)v : (unsigned long)v, 10, v < 0, width, pad);
			break;
		}
		case 'u':
			put_number(va_arg(ap, unsigned long), 10, false, width, pad);
			break;
		case 'x':
			put_number(va_arg(ap, unsigned long), 16, false, width, pad);
			break;
		case 's':
			put_string(va_arg(ap, const char *));
			break;
		case 'c':
			put(char(va_arg(ap, int)));
			break;
		case '%':
			put('%');
			break;
		default:
			return va_end(ap);
		}
	}
	va_end(ap);
}

} // namespace usr
