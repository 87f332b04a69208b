// Hex digits, byte/hex conversion and line-by-line hex dumps for the kernel log.
#include <lib/env.h>
#include <lib/text/ctype.h>
#include <lib/string.h>
#include <lib/text/hexdump.h>
#include <lib/text/vsprintf.h>

namespace kernel {

const char hex_asc[] = "0123456789abcdef";
const char hex_asc_upper[] = "0123456789ABCDEF";

int
hex_to_bin(char ch)
{
	if (ch >= '0' && ch <= '9')
		return ch - '0';
	// Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61).
	char lc = ch | 0x20;
	if (lc >= 'a' && lc <= 'f')
		return lc - 'a' + 10;
	return -1;
}

int
hex2bin(u8 *dst, const char *src, size_t count)
{
	// Takes two characters per output byte. On failure the bytes already converted stay in dst.
	while (count--) {
		// The low digit is looked at only after the high one proved a digit, so a short
		// string is never read past its terminator.
		int hi = hex_to_bin(*src++);
		if (hi < 0)
			return -1;
		int lo = hex_to_bin(*src++);
		if (lo < 0)
			return -1;
		*dst++ = static_cast<u8>((hi << 4) | lo);
	}
	return 0;
}

char *
bin2hex(char *dst, const void *src, size_t count)
{
	auto *s = static_cast<const u8 *>(src);
	while (count--) {
		*dst++ = hex_asc_hi(*s);
		*dst++ = hex_asc_lo(*s++);
	}
	// No terminator is written; the returned end pointer lets the caller add one or append more.
	return dst;
}

namespace {

// Groups of 2, 4 or 8 bytes as native numbers; returns the line length and the ASCII column.
size_t
dump_groups(const u8 *ptr, size_t len, int groupsize, char *linebuf, size_t linebuflen,
	    size_t *ascii_column)
{
	size_t groups = len / groupsize;
	size_t lx = 0;
	for (size_t j = 0; j < groups; j++) {
		const char *sep = j ? " " : "";
		const u8 *p = ptr + j * groupsize;
		if (groupsize == 8) {
			u64 v;
			// Copied because p may be unaligned. The value prints in host order, so on a
			// little-endian machine the lowest-addressed byte comes last.
			memcpy(&v, p, 8);
			lx += scnprintf(linebuf + lx, linebuflen - lx, "%s%16.16llx", sep,
					static_cast<unsigned long long>(v));
		} else if (groupsize == 4) {
			u32 v;
			memcpy(&v, p, 4);
			lx += scnprintf(linebuf + lx, linebuflen - lx, "%s%8.8x", sep, v);
		} else {
			u16 v;
			memcpy(&v, p, 2);
			lx += scnprintf(linebuf + lx, linebuflen - lx, "%s%4.4x", sep, v);
		}
	}
	*ascii_column = (2 * groupsize + 1) * groups + 2;
	// The column follows the groups present, so a short line's ASCII part starts further left;
	// dump_bytes derives it from rowsize instead, which keeps it aligned.
	return lx;
}

size_t
dump_bytes(const u8 *ptr, size_t len, int rowsize, char *linebuf, size_t linebuflen,
	   size_t *ascii_column)
{
	size_t lx = 0;
	size_t j = 0;
	// Each byte needs room for two digits and a space; dropping the last space afterwards frees
	// the place for the terminator.
	for (; j < len && lx + 3 <= linebuflen; j++) {
		linebuf[lx++] = hex_asc_hi(ptr[j]);
		linebuf[lx++] = hex_asc_lo(ptr[j]);
		linebuf[lx++] = ' ';
	}
	if (j)
		lx--;
	*ascii_column = 3 * rowsize + 2;
	return lx;
}

} // namespace

void
hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		   size_t linebuflen, bool ascii)
{
	auto *ptr = static_cast<const u8 *>(buf);
	size_t lx = 0;
	size_t ascii_column;

	if (!linebuflen)
		return;
	if (rowsize != 32)
		rowsize = 16;
	// This jump leaves ascii_column unset, which is harmless only because the label skips the
	// ASCII part.
	if (!len)
		goto done;
	if (len > static_cast<size_t>(rowsize))
		len = rowsize;
	// Tested after the clamp: 14 bytes in groups of 4 fall back to single bytes.
	if (groupsize <= 0 || len % groupsize)
		groupsize = 1;

	if (groupsize == 8 || groupsize == 4 || groupsize == 2)
		lx = dump_groups(ptr, len, groupsize, linebuf, linebuflen, &ascii_column);
	else
		lx = dump_bytes(ptr, len, rowsize, linebuf, linebuflen, &ascii_column);

	if (!ascii)
		goto done;
	// For 16 single bytes the hex ends at 47 and the column is 50, so padding stops at 49: two
	// spaces.
	while (lx < linebuflen - 1 && lx < ascii_column - 1)
		linebuf[lx++] = ' ';
	for (size_t j = 0; j < len && lx + 2 < linebuflen; j++) {
		u8 ch = ptr[j];
		linebuf[lx++] = (ch < 128 && isprint(ch)) ? static_cast<char>(ch) : '.';
	}
done:
	linebuf[lx] = '\0';
}

void
print_hex_dump(const char *level, const char *prefix, int prefix_type, int rowsize,
	       int groupsize, const void *buf, size_t len, bool ascii)
{
	auto *ptr = static_cast<const u8 *>(buf);
	// Sized for the widest line: 32 bytes at three characters each, the gap, 32 ASCII characters
	// and the terminator.
	char linebuf[32 * 3 + 2 + 32 + 1];

	if (rowsize != 32)
		rowsize = 16;
	for (size_t i = 0; i < len; i += rowsize) {
		// The last line may be short and then lose its grouping: 20 bytes in groups of 8 leave 4,
		// printed singly.
		size_t linelen = len - i < static_cast<size_t>(rowsize) ? len - i : rowsize;
		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf), ascii);
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			printk("%s%s%p: %s\n", level, prefix, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			printk("%s%s%.8x: %s\n", level, prefix, static_cast<unsigned>(i), linebuf);
			break;
		default:
			printk("%s%s%s\n", level, prefix, linebuf);
			break;
		}
	}
}

void
print_hex_dump_bytes(const char *prefix, int prefix_type, const void *buf, size_t len)
{
	print_hex_dump(KERN_DEBUG, prefix, prefix_type, 16, 1, buf, len, true);
}

} // namespace kernel
