// readahead(2): reads the pages covering a byte range of an open file into the page cache.
// The o32 call passes the 64-bit offset in an aligned register pair (a2 low, a3 high) and
// the count as the fifth argument.
#include <kernel/errno.h>
#include <kernel/file/fdtable.h>
#include <kernel/file/file.h>
#include <kernel/pagecache/address_space.h>
#include <kernel/pagecache/readahead.h>

namespace kernel {

namespace {

long
readahead_range(file *f, s64 offset, u32 count)
{
	if (!(f->mode & mode_read))
		return -EBADF;
	address_space *mapping = f->mapping;
	if (!mapping || !mapping->a_ops)
		return -EINVAL;
	// A negative offset names no page of the file.
	if (offset < 0)
		return -EINVAL;
	// Pages past the last index (2^32 - 1) hold nothing: cut the range there, so that an
	// index never wraps round to the start of the file.
	constexpr u64 last_index = 0xffffffffu;
	const u64 first = u64(offset) >> 12;
	if (first > last_index)
		return 0;
	const u64 end = u64(offset) + count;
	if (!end)
		return 0;
	u64 last = (end - 1) >> 12;
	if (last < first)
		return 0;
	if (last > last_index)
		last = last_index;
	return readahead_force(mapping, f, static_cast<unsigned long>(first),
			       static_cast<unsigned long>(last - first + 1));
}

} // namespace

long
sys_readahead(unsigned fd, u32, u32 offset_low, u32 offset_high, u32 count)
{
	file *f = fget(fd);
	if (!f)
		return -EBADF;
	long ret = readahead_range(f, s64((u64(offset_high) << 32) | offset_low), count);
	fput(f);
	return ret;
}

} // namespace kernel
