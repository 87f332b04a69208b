// Starting writeback of a mapping's byte range and waiting for it, with the errors that
// page I/O recorded on the mapping reported once, by the next wait.
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/sched/cond_resched.h>

namespace kernel {

namespace {

bool
flag_test_clear(address_space *mapping, unsigned bit)
{
	return __atomic_fetch_and(&mapping->flags, ~(1u << bit), __ATOMIC_SEQ_CST) & (1u << bit);
}

} // namespace

int
mapping_collect_errors(address_space *mapping)
{
	int ret = 0;
	if (flag_test_clear(mapping, AS_ENOSPC))
		ret = -ENOSPC;
	if (flag_test_clear(mapping, AS_EIO))
		ret = -EIO;
	return ret;
}

int
filemap_write_range(address_space *mapping, s64 start, s64 end, int sync_mode)
{
	// A mapping without a writing device has nothing that could write its pages.
	if (!mapping_cap_writeback_dirty(mapping))
		return 0;
	writeback_control wbc = {};
	wbc.sync_mode = writeback_sync_modes(sync_mode);
	wbc.nr_to_write = 0x7fffffff;
	wbc.range_start = start;
	wbc.range_end = end;
	return do_writepages(mapping, &wbc);
}

int filemap_fdatawrite(address_space *mapping) { return filemap_write_range(mapping, 0, WBC_RANGE_END_MAX, WB_SYNC_ALL); }
int filemap_flush(address_space *mapping) { return filemap_write_range(mapping, 0, WBC_RANGE_END_MAX, WB_SYNC_NONE); }

int
filemap_fdatawrite_range(address_space *mapping, s64 start, s64 end)
{
	return filemap_write_range(mapping, start, end, WB_SYNC_ALL);
}

int
filemap_fdatawait_range(address_space *mapping, s64 start, s64 end)
{
	int ret = 0;
	if (end >= start) {
		unsigned long index = static_cast<unsigned long>(u64(start) >> 12);
		const unsigned long last = static_cast<unsigned long>(u64(end) >> 12);
		pagevec pv;
		pagevec_init(&pv, 0);
		while (index <= last) {
			unsigned long left = last - index + 1;
			const unsigned n = left < PAGEVEC_SIZE ? unsigned(left) : PAGEVEC_SIZE;
			if (!pagevec_lookup_tag(&pv, mapping, &index, PAGECACHE_TAG_WRITEBACK, n))
				break;
			for (unsigned i = 0; i < pagevec_count(&pv); i++) {
				page *pg = pv.pages[i];
				if (pg->index > last)
					continue;
				wait_on_page_writeback(pg);
				if (__atomic_fetch_and(&pg->flags, ~(1ul << PG_error), __ATOMIC_SEQ_CST) &
				    (1ul << PG_error))
					ret = -EIO;
			}
			pagevec_release(&pv);
			(void)_cond_resched();
			if (index == 0)
				break;
		}
	}
	const int collected = mapping_collect_errors(mapping);
	return ret ? ret : collected;
}

int
filemap_fdatawait(address_space *mapping)
{
	const s64 size = mapping->host ? mapping->host->size : 0;
	if (!size)
		return 0;
	return filemap_fdatawait_range(mapping, 0, size - 1);
}

int
filemap_write_and_wait(address_space *mapping)
{
	return filemap_write_and_wait_range(mapping, 0, WBC_RANGE_END_MAX);
}

int
filemap_write_and_wait_range(address_space *mapping, s64 start, s64 end)
{
	if (!mapping->nrpages)
		return mapping_collect_errors(mapping);
	int err = filemap_fdatawrite_range(mapping, start, end);
	if (err != -EIO) {
		const int wait = filemap_fdatawait_range(mapping, start, end);
		if (!err)
			err = wait;
	}
	return err;
}

} // namespace kernel
