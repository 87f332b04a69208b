// Printing into a sequential file's buffer. Every routine appends at count; one that does
// not fit sets count to size, the overflow state, after which seq_read shows the record
// again into a buffer twice as large.
#include <kernel/fs/seq_file.h>
#include <lib/bitmap.h>
#include <lib/div64.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

int
seq_set_overflow(seq_file *m)
{
	m->count = m->size;
	return -1;
}

// Appends len bytes when they fit with at least one byte to spare.
int
seq_append(seq_file *m, const void *data, size_t len)
{
	if (m->count < m->size && len < m->size - m->count) {
		memcpy(m->buf + m->count, data, len);
		m->count += len;
		return 0;
	}
	return seq_set_overflow(m);
}

char *
put_octal_escape(char *p, unsigned char c)
{
	*p++ = '\\';
	*p++ = char('0' + ((c >> 6) & 7));
	*p++ = char('0' + ((c >> 3) & 7));
	*p++ = char('0' + (c & 7));
	return p;
}

bool
in_escape_set(const char *esc, char c)
{
	return c && strchr(esc, c);
}

} // namespace

int
seq_vprintf(seq_file *m, const char *fmt, va_list args)
{
	if (m->count < m->size) {
		const size_t len = size_t(vsnprintf(m->buf + m->count, m->size - m->count, fmt, args));
		if (m->count + len < m->size) {
			m->count += len;
			return 0;
		}
	}
	return seq_set_overflow(m);
}

int
seq_printf(seq_file *m, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	const int ret = seq_vprintf(m, fmt, args);
	va_end(args);
	return ret;
}

int
seq_puts(seq_file *m, const char *s)
{
	return seq_append(m, s, strlen(s));
}

int
seq_write(seq_file *m, const void *data, size_t len)
{
	return seq_append(m, data, len);
}

int
seq_putc(seq_file *m, char c)
{
	if (m->count >= m->size)
		return -1;
	m->buf[m->count++] = c;
	return 0;
}

void
seq_pad(seq_file *m, char c)
{
	if (m->pad_until > m->count)
		seq_printf(m, "%*s", int(m->pad_until - m->count), "");
	if (c)
		seq_putc(m, c);
}

int
seq_put_decimal_ull(seq_file *m, char delimiter, u64 num)
{
	if (m->count + 2 >= m->size)
		return seq_set_overflow(m);
	if (delimiter)
		m->buf[m->count++] = delimiter;
	if (num < 10) {
		m->buf[m->count++] = char('0' + num);
		return 0;
	}
	char digits[20];
	size_t len = 0;
	while (num) {
		u32 digit;
		num = div_u64_rem(num, 10, &digit);
		digits[len++] = char('0' + digit);
	}
	if (len > m->size - m->count)
		return seq_set_overflow(m);
	for (size_t i = 0; i < len; i++)
		m->buf[m->count++] = digits[len - 1 - i];
	return 0;
}

int
seq_put_decimal_ll(seq_file *m, char delimiter, s64 num)
{
	if (num >= 0)
		return seq_put_decimal_ull(m, delimiter, u64(num));
	if (m->count + 3 >= m->size)
		return seq_set_overflow(m);
	if (delimiter)
		m->buf[m->count++] = delimiter;
	// Negated as unsigned so that the most negative number keeps its magnitude.
	return seq_put_decimal_ull(m, '-', 0 - u64(num));
}

int
seq_escape(seq_file *m, const char *s, const char *esc)
{
	char *const end = m->buf + m->size;
	char *p = m->buf + m->count;
	for (char c; (c = *s) != '\0' && p < end; s++) {
		if (!in_escape_set(esc, c)) {
			*p++ = c;
			continue;
		}
		if (p + 3 < end) {
			p = put_octal_escape(p, static_cast<unsigned char>(c));
			continue;
		}
		return seq_set_overflow(m);
	}
	// Running out inside plain characters leaves count == size: overflow all the same.
	m->count = size_t(p - m->buf);
	return 0;
}

char *
mangle_path(char *s, const char *p, const char *esc)
{
	while (s <= p) {
		const char c = *p++;
		if (!c)
			return s;
		if (!in_escape_set(esc, c))
			*s++ = c;
		else if (s + 4 > p)
			break;
		else
			s = put_octal_escape(s, static_cast<unsigned char>(c));
	}
	return nullptr;
}

int
seq_bitmap(seq_file *m, const u32 *bits, unsigned nr_bits)
{
	if (m->count < m->size) {
		const size_t len = size_t(
			bitmap_scnprintf(m->buf + m->count, unsigned(m->size - m->count), bits, nr_bits));
		if (m->count + len < m->size) {
			m->count += len;
			return 0;
		}
	}
	return seq_set_overflow(m);
}

int
seq_bitmap_list(seq_file *m, const u32 *bits, unsigned nr_bits)
{
	if (m->count < m->size) {
		const size_t len = size_t(bitmap_scnlistprintf(
			m->buf + m->count, unsigned(m->size - m->count), bits, nr_bits));
		if (m->count + len < m->size) {
			m->count += len;
			return 0;
		}
	}
	return seq_set_overflow(m);
}

} // namespace kernel
