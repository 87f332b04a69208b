// What swap costs per anonymous page, on a RAM disk that copies whole segments: going out
// (a slot and a place in the swap cache, the page-table entry's use of the slot, the write
// through a bio, and leaving the cache once written, as reclaim does) and coming back in
// (read-ahead into the swap cache through bios, then the fault's share: the entry's use
// dropped and the page taken out of the cache for its one user). Reclaim's own scanning
// and the page-table work are not counted.
#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/kbench.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <ktest/block_dev_test_fixture.h>
#include <lib/string.h>

#include "swap_internal.h"

namespace kernel {

namespace {

constexpr u32 PAGES = 32;
constexpr u32 BENCH_DISK_PAGES = 64;

void
segment_copy(block_queue *q, bio *b)
{
	auto *disk = static_cast<ram_disk_fixture *>(q->driver_data);
	u64 pos = b->sector * 512;
	const bool write = bio_data_dir_write(b);
	bio_for_each_segment(b, [&](const bvec &seg) {
		u8 *mem = static_cast<u8 *>(page_address(seg.page)) + seg.offset;
		if (write)
			memcpy(disk->ram + pos, mem, seg.len);
		else
			memcpy(mem, disk->ram + pos, seg.len);
		pos += seg.len;
	});
	bio_endio(b, 0);
}

// An area on a fast RAM disk, switched on for the case.
struct bench_area {
	ram_disk_fixture disk{"kbenchswap", BENCH_DISK_PAGES * 4096};
	bdev_node_fixture node{"/kbench-swap", disk.devt()};
	bool on = false;

	bench_area()
	{
		if (!node.ready())
			return;
		blk_queue_make_request(disk.queue, segment_copy);
		auto *h = reinterpret_cast<swap_header *>(disk.ram);
		memset(h, 0, sizeof *h);
		h->version = 1;
		h->last_page = BENCH_DISK_PAGES - 1;
		memcpy(h->magic, "SWAPSPACE2", 10);
		on = sys_swapon(uname(node.name), 0) == 0;
		fput_deferred_flush();
	}
	~bench_area()
	{
		if (on)
			(void)sys_swapoff(uname(node.name));
		fput_deferred_flush();
	}
};

// Sends a locked page out to a new slot held by one page-table entry, and drops it from
// the cache once written; the entry, or 0.
u32
swap_out(page *pg)
{
	if (!swap_slot_assign(pg, nullptr))
		return 0;
	const u32 entry = u32(pg->private_);
	(void)swap_slot_dup(entry);
	writeback_control wbc = {};
	(void)swap_page_write(pg, &wbc);
	wait_on_page_writeback(pg);
	lock_page(pg);
	{
		irq_guard tree_lock;
		swap_cache_remove_page(pg);
	}
	swap_slot_free(entry);
	unlock_page(pg);
	put_page(pg);
	return entry;
}

} // namespace

KBENCH(swap_out_anon_page, "page")
{
	bench_area area;
	page *pages[PAGES] = {};
	for (page *&pg : pages)
		pg = kernel_pages_alloc(GFP_KERNEL, 0);
	u32 entries[PAGES] = {};
	kbench_setup_done();
	for (u32 i = 0; area.on && i < PAGES; i++) {
		if (!pages[i])
			continue;
		lock_page(pages[i]);
		entries[i] = swap_out(pages[i]);
		if (!entries[i])
			unlock_page(pages[i]);
	}
	kbench_teardown_begins();
	for (u32 i = 0; i < PAGES; i++) {
		if (entries[i])
			swap_slot_release_cached(entries[i]);
		if (pages[i])
			put_page(pages[i]);
	}
	return PAGES;
}

KBENCH(swap_in_anon_page, "page")
{
	bench_area area;
	u32 entries[PAGES] = {};
	for (u32 i = 0; area.on && i < PAGES; i++) {
		page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
		if (!pg)
			continue;
		lock_page(pg);
		entries[i] = swap_out(pg);
		if (!entries[i])
			unlock_page(pg);
		put_page(pg);
	}
	kbench_setup_done();
	for (u32 entry : entries) {
		if (!entry)
			continue;
		page *pg = swap_cache_lookup(entry);
		if (!pg)
			pg = swapin_readahead_read(entry, nullptr, 0);
		if (!pg)
			continue;
		lock_page(pg);
		swap_slot_free(entry);
		(void)swap_page_try_free(pg);
		unlock_page(pg);
		put_page(pg);
	}
	kbench_teardown_begins();
	lru_pending_flush_local();
	return PAGES;
}

} // namespace kernel
