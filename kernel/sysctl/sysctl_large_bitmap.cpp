// A sysctl entry over a bitmap of maxlen bits, in the list form: "1,3-5,9" and a newline.
// Writes at position 0 replace the bitmap and later ones add to it, so a list longer than
// one write can be given in pieces.
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sysctl/sysctl.h>
#include <kernel/uaccess/uaccess.h>
#include <lib/bitmap.h>
#include <lib/text/ctype.h>

namespace kernel {

namespace {

constexpr size_t LIST_TEXT_MAX = 4095;

// A decimal number at *p: false when none stands there or it does not fit below limit.
bool
parse_bit(const char **p, unsigned limit, unsigned *bit)
{
	if (!isdigit(**p))
		return false;
	u64 value = 0;
	while (isdigit(**p)) {
		value = value * 10 + u64(**p - '0');
		if (value >= limit)
			return false;
		(*p)++;
	}
	*bit = unsigned(value);
	return true;
}

// Items "n" or "a-b", each ended by "," or a newline (or the end); newlines between items
// are skipped.
int
parse_bit_list(const char *text, u32 *map, unsigned nbits)
{
	const char *p = text;
	for (;;) {
		while (*p == '\n')
			p++;
		if (!*p)
			return 0;
		unsigned first, last;
		if (!parse_bit(&p, nbits, &first))
			return -EINVAL;
		last = first;
		if (*p == '-') {
			p++;
			if (!parse_bit(&p, nbits, &last) || last < first)
				return -EINVAL;
		}
		if (*p == ',' || *p == '\n')
			p++;
		else if (*p)
			return -EINVAL;
		bitmap_set(map, first, last - first + 1);
	}
}

int
large_bitmap_read(const sysctl_table *table, user_ptr<void> buffer, size_t *lenp, s64 *ppos)
{
	if (*ppos) {
		*lenp = 0;
		return 0;
	}
	auto *text = static_cast<char *>(kmalloc(LIST_TEXT_MAX + 1, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	size_t n = size_t(bitmap_scnlistprintf(text, LIST_TEXT_MAX, static_cast<u32 *>(table->data),
					       unsigned(table->maxlen)));
	text[n++] = '\n';
	if (n > *lenp)
		n = *lenp;
	const bool fault = copy_to_user(buffer, text, n) != 0;
	kfree(text);
	if (fault)
		return -EFAULT;
	*lenp = n;
	*ppos += s64(n);
	return 0;
}

int
large_bitmap_write(const sysctl_table *table, user_ptr<void> buffer, size_t *lenp, s64 *ppos)
{
	const unsigned nbits = unsigned(table->maxlen);
	const size_t len = *lenp > LIST_TEXT_MAX ? LIST_TEXT_MAX : *lenp;
	auto *text = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
	auto *bits = static_cast<u32 *>(kzalloc(bits_to_words(nbits) * sizeof(u32), GFP_KERNEL));
	int err = text && bits ? 0 : -ENOMEM;
	if (!err && copy_from_user(text, user_ptr<const void>(buffer), len))
		err = -EFAULT;
	if (!err) {
		text[len] = '\0';
		err = parse_bit_list(text, bits, nbits);
	}
	if (!err) {
		auto *map = static_cast<u32 *>(table->data);
		if (*ppos)
			__bitmap_or(map, map, bits, nbits);
		else
			bitmap_copy(map, bits, nbits);
		*lenp = len;
		*ppos += s64(len);
	}
	kfree(bits);
	kfree(text);
	return err;
}

} // namespace

int
sysctl_large_bitmap(const sysctl_table *table, int write, user_ptr<void> buffer, size_t *lenp,
		    s64 *ppos)
{
	return write ? large_bitmap_write(table, buffer, lenp, ppos)
		     : large_bitmap_read(table, buffer, lenp, ppos);
}

} // namespace kernel
