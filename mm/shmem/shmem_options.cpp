// tmpfs mount options: "size" (bytes with K/M/G suffixes, or a share of RAM with "%"),
// "nr_blocks", "nr_inodes", "mode", "uid", "gid" and "mpol" (refused: this build has no
// memory policies), the defaults of a user mount and the text the mount listings show.
// Options are separated by commas, except that a comma followed by a digit belongs to the
// value (node lists of memory policies are written that way).
#include <kernel/errno.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/printk/printk.h>
#include <lib/div64.h>
#include <lib/text/kstrtox.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>
#include <lib/text/cmdline.h>
#include <lib/text/vsprintf.h>

#include "shmem_internal.h"

namespace kernel {

namespace {

// The end of the option starting at p: the next comma that is not followed by a digit.
char *
option_end(char *p)
{
	for (;; p++) {
		if (!*p)
			return p;
		if (*p == ',' && !(p[1] >= '0' && p[1] <= '9'))
			return p;
	}
}

int
bad_value(const char *name, const char *value)
{
	printk(KERN_ERR "tmpfs: Bad value '%s' for mount option '%s'\n", value, name);
	return -EINVAL;
}

// A count that must fit the limit fields: a value cut down to them would become a small
// limit, or 0, which means no limit at all.
bool
count_fits(u64 count, unsigned long *result)
{
	if (count > u64(~0ul))
		return false;
	*result = (unsigned long)count;
	return true;
}

// memparse, but false for a number its suffix would shift bits out of (memparse drops
// them, and a huge size must not become a small one, or 0: no limit at all).
bool
memparse_whole(const char *value, char **rest, u64 *result)
{
	char *digits_end = nullptr;
	const u64 number = simple_strtoull(value, &digits_end, 0);
	*result = memparse(value, rest);
	if (*rest == digits_end)
		return true;
	const char one[3] = {'1', *digits_end, '\0'};
	const u64 unit = memparse(one, nullptr);
	return number <= ~0ull / unit;
}

// A count with memparse's suffixes and nothing after it.
bool
parse_count(const char *value, unsigned long *result)
{
	char *rest = nullptr;
	u64 count;
	return memparse_whole(value, &rest, &count) && rest != value && *rest == '\0' &&
	       count_fits(count, result);
}

// "size=": the block limit, rounded up to whole pages.
bool
parse_size_option(const char *value, unsigned long *block_limit)
{
	char *rest = nullptr;
	u64 size;
	if (!memparse_whole(value, &rest, &size) || rest == value)
		return false;
	if (*rest == '%' && rest[1] == '\0') {
		const u64 pages = u64(totalram_pages);
		if (pages && size > ~0ull / pages)
			return false;
		return count_fits(div_u64(pages * size, 100), block_limit);
	}
	if (*rest)
		return false;
	const u64 blocks = (size >> SHMEM_PAGE_SHIFT) + ((size & (SHMEM_PAGE_SIZE - 1)) ? 1 : 0);
	return count_fits(blocks, block_limit);
}

// A user or group id: decimal, and never the "no id" value -1.
bool
parse_id(const char *value, u32 *id)
{
	unsigned v = 0;
	if (kstrtouint(value, 10, &v) || v == ~0u)
		return false;
	*id = v;
	return true;
}

int
parse_one(char *name, char *value, shmem_mount_record *rec, bool remount)
{
	if (!strcmp(name, "size")) {
		if (!parse_size_option(value, &rec->block_limit))
			return bad_value(name, value);
	} else if (!strcmp(name, "nr_blocks")) {
		if (!parse_count(value, &rec->block_limit))
			return bad_value(name, value);
	} else if (!strcmp(name, "nr_inodes")) {
		if (!parse_count(value, &rec->inode_limit))
			return bad_value(name, value);
	} else if (!strcmp(name, "mode")) {
		unsigned mode = 0;
		if (kstrtouint(value, 8, &mode))
			return bad_value(name, value);
		if (!remount)
			rec->mode = u16(mode & 07777);
	} else if (!strcmp(name, "uid") || !strcmp(name, "gid")) {
		u32 id = 0;
		if (!parse_id(value, &id))
			return bad_value(name, value);
		if (!remount)
			*(name[0] == 'u' ? &rec->uid : &rec->gid) = id;
	} else if (!strcmp(name, "mpol")) {
		return bad_value(name, value);
	} else {
		printk(KERN_ERR "tmpfs: Bad mount option %s\n", name);
		return -EINVAL;
	}
	return 0;
}

} // namespace

void
shmem_options_default(shmem_mount_record *rec)
{
	rec->block_limit = totalram_pages / 2;
	rec->inode_limit = totalram_pages / 2;
	rec->mode = SHMEM_DEFAULT_MODE;
}

int
shmem_options_parse(char *options, shmem_mount_record *rec, bool remount)
{
	char *p = options;
	while (p && *p) {
		char *end = option_end(p);
		char *next = *end ? end + 1 : end;
		*end = '\0';
		if (*p) {
			char *value = strchr(p, '=');
			if (value)
				*value++ = '\0';
			if (!value || !*value) {
				printk(KERN_ERR "tmpfs: No value for mount option '%s'\n", p);
				return -EINVAL;
			}
			int err = parse_one(p, value, rec, remount);
			if (err)
				return err;
		}
		p = next;
	}
	return 0;
}

size_t
shmem_options_text(const shmem_mount_record *rec, char *buf, size_t size)
{
	size_t len = 0;
	auto add = [&](int n) {
		if (n > 0)
			len += size_t(n);
		if (len > size)
			len = size;
	};
	const unsigned long default_limit = totalram_pages / 2;
	if (rec->block_limit != default_limit)
		add(snprintf(buf + len, size - len, ",size=%lluk", u64(rec->block_limit) << 2));
	if (rec->inode_limit != default_limit)
		add(snprintf(buf + len, size - len, ",nr_inodes=%lu", rec->inode_limit));
	if (rec->mode != SHMEM_DEFAULT_MODE)
		add(snprintf(buf + len, size - len, ",mode=%03ho", rec->mode));
	if (rec->uid)
		add(snprintf(buf + len, size - len, ",uid=%u", rec->uid));
	if (rec->gid)
		add(snprintf(buf + len, size - len, ",gid=%u", rec->gid));
	return len;
}

} // namespace kernel
