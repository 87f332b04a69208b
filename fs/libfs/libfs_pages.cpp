// The page-cache operations of memory file systems (ramfs and the like): the cache is the
// only storage, so reading a page that is not cached gives zeroes and writing one only
// dirties it, which keeps it from ever being reclaimed as clean.
#include <asm/mm/cacheflush.h>
#include <asm/mm/page.h>
#include <kernel/errno.h>
#include <kernel/fs/inode.h>
#include <kernel/fs/libfs_pages.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <lib/string.h>

namespace kernel {

namespace {

void
page_zero_range(page *pg, unsigned from, unsigned to)
{
	if (from < to)
		memset(static_cast<char *>(page_address(pg)) + from, 0, to - from);
}

} // namespace

int
simple_readpage(file *, page *pg)
{
	clear_page(page_address(pg));
	flush_dcache_page(pg);
	page_flag_set(pg, PG_uptodate);
	unlock_page(pg);
	return 0;
}

int
simple_write_begin(file *, address_space *mapping, s64 pos, unsigned len, unsigned flags,
		   page **pagep, void **)
{
	const unsigned long index = static_cast<unsigned long>(u64(pos) >> PAGE_CACHE_SHIFT);
	page *pg = grab_cache_page_write_begin(mapping, index, flags);
	if (!pg)
		return -ENOMEM;
	*pagep = pg;
	const unsigned from = unsigned(pos & (PAGE_CACHE_SIZE - 1));
	if (!page_flag_test(pg, PG_uptodate) && len != PAGE_CACHE_SIZE) {
		page_zero_range(pg, 0, from);
		page_zero_range(pg, from + len, PAGE_CACHE_SIZE);
		flush_dcache_page(pg);
	}
	return 0;
}

int
simple_write_end(file *, address_space *mapping, s64 pos, unsigned len, unsigned copied,
		 page *pg, void *)
{
	inode *node = mapping->host;
	const unsigned from = unsigned(pos & (PAGE_CACHE_SIZE - 1));
	if (!page_flag_test(pg, PG_uptodate)) {
		if (copied < len) {
			// The range asked for never reaches past the page.
			if (from + len > PAGE_CACHE_SIZE)
				__builtin_trap();
			page_zero_range(pg, from + copied, from + len);
			flush_dcache_page(pg);
		}
		page_flag_set(pg, PG_uptodate);
	}
	const s64 end = pos + copied;
	if (end > node->size)
		node->size = end;
	(void)set_page_dirty(pg);
	unlock_page(pg);
	put_page(pg);
	return int(copied);
}

} // namespace kernel
