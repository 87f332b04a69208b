// For the in-kernel tests of writeback and readahead: a ramfs file whose mapping is given a
// backing device that accounts dirty pages and mapping operations that record every page
// they are asked to write or read. Writes complete at once (the page goes through
// writeback and out again) unless the case holds them; reads fill nothing and mark the page
// up to date.
#pragma once

#include <kernel/errno.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <ktest/fs_test_fixture.h>

namespace kernel {

struct recorded_mapping {
	static constexpr int MAX_CALLS = 64;

	ramfs_mount_fixture mount;
	dentry *d = nullptr;
	inode *node = nullptr;
	address_space *mapping = nullptr;
	backing_dev_info bdi = {};
	mapping_operations ops = {};
	const mapping_operations *saved_ops = nullptr;

	// What writepage does: the result for one index, a page to dirty during the first
	// write, and whether writes stay under writeback.
	unsigned long fail_index = ~0ul;
	int fail_result = -EIO;
	unsigned long activate_index = ~0ul;
	unsigned long dirty_during_write = ~0ul;
	bool hold_writeback = false;

	unsigned long written[MAX_CALLS];
	int nr_written = 0;
	unsigned long read[MAX_CALLS];
	int nr_read = 0;

	static recorded_mapping *active;

	explicit recorded_mapping(bool with_readpage = true)
	{
		if (mount.error)
			return;
		d = ramfs_mount_fixture::create(mount.root, "recorded");
		if (!d)
			return;
		node = d->inode;
		mapping = node->mapping;
		saved_ops = mapping->a_ops;
		ops.writepage = record_writepage;
		if (with_readpage)
			ops.readpage = record_readpage;
		mapping->a_ops = &ops;
		(void)bdi_init(&bdi);
		bdi.name = "recorded";
		mapping->bdi = &bdi;
		active = this;
	}

	~recorded_mapping()
	{
		if (!mapping)
			return;
		truncate_inode_pages(mapping, 0);
		node->size = 0;
		mapping->a_ops = saved_ops;
		mapping->bdi = nullptr;
		mapping->writeback_index = 0;
		active = nullptr;
		dput(d);
	}

	bool ready() const { return mapping != nullptr; }

	// A cached, up-to-date, unlocked page at index (the cache holds the only reference).
	bool
	add(unsigned long index)
	{
		page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
		if (!pg)
			return false;
		if (add_to_page_cache_lru(pg, mapping, index, GFP_KERNEL)) {
			put_page(pg);
			return false;
		}
		page_flag_set(pg, PG_uptodate);
		unlock_page(pg);
		put_page(pg);
		if (node->size < s64(index + 1) * 4096)
			node->size = s64(index + 1) * 4096;
		return true;
	}

	page *
	get(unsigned long index)
	{
		return find_get_page(mapping, index);
	}

	bool
	dirty(unsigned long index)
	{
		page *pg = get(index);
		if (!pg)
			return false;
		bool newly = set_page_dirty(pg);
		put_page(pg);
		return newly;
	}

	bool
	tagged(unsigned long index, unsigned tag)
	{
		return radix_tree_tag_get(&mapping->page_tree, u32(index), tag);
	}

	bool
	flag(unsigned long index, page_flag_bit bit)
	{
		page *pg = get(index);
		if (!pg)
			return false;
		bool set = page_flag_test(pg, bit);
		put_page(pg);
		return set;
	}

	// A pass over the whole file.
	int
	write_all(writeback_sync_modes mode, long nr = 1024, unsigned flags = 0)
	{
		writeback_control wbc = {};
		wbc.nr_to_write = nr;
		wbc.range_start = 0;
		wbc.range_end = WBC_RANGE_END_MAX;
		wbc.sync_mode = mode;
		wbc.mode = flags;
		return do_writepages(mapping, &wbc);
	}

	static int
	record_writepage(page *pg, void *)
	{
		recorded_mapping *self = active;
		if (pg->index == self->fail_index) {
			unlock_page(pg);
			return self->fail_result;
		}
		if (self->nr_written < MAX_CALLS)
			self->written[self->nr_written++] = pg->index;
		if (pg->index == self->activate_index)
			return AOP_WRITEPAGE_ACTIVATE;	// the walk unlocks
		(void)test_set_page_writeback(pg);
		unlock_page(pg);
		if (self->dirty_during_write != ~0ul) {
			unsigned long later = self->dirty_during_write;
			self->dirty_during_write = ~0ul;
			(void)self->dirty(later);
		}
		if (!self->hold_writeback)
			end_page_writeback(pg);
		return 0;
	}

	static int
	record_readpage(file *, page *pg)
	{
		recorded_mapping *self = active;
		if (self->nr_read < MAX_CALLS)
			self->read[self->nr_read++] = pg->index;
		page_flag_set(pg, PG_uptodate);
		unlock_page(pg);
		return 0;
	}
};

inline recorded_mapping *recorded_mapping::active;

} // namespace kernel
