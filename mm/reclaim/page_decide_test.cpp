// The decision on one isolated file page, from the page's side: a clean page leaves its
// cache with a shadow entry, a dirty one is written only by the reclaim thread and only
// once the zone's LRU tail is full of dirty pages, and a write the file system refuses
// keeps the page dirty in its cache with the error recorded on the mapping.
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>

#include "reclaim_internal.h"

namespace kernel {

namespace {

int writes;
int write_result;
unsigned write_mode;

int
fake_writepage(page *pg, void *wbc)
{
	writes++;
	write_mode = static_cast<writeback_control *>(wbc)->mode;
	unlock_page(pg);
	return write_result;
}

const mapping_operations fake_ops = {
	.writepage = fake_writepage,
	.set_page_dirty = set_page_dirty_flag_only,
};

} // namespace

KTEST(reclaim, each_file_page_gets_the_decision_its_state_calls_for)
{
	const struct {
		const char *what;
		bool dirty, kswapd, tail_dirty;
		int result;
		int writes;
		unsigned long reclaimed;
		bool stays_dirty, reclaim_flag;
	} cases[] = {
		{"clean", false, false, false, 0, 0, 1, false, false},
		{"dirty, direct reclaim", true, false, true, 0, 0, 0, true, true},
		{"dirty, kswapd, tail not dirty", true, true, false, 0, 0, 0, true, true},
		{"dirty, kswapd, dirty tail", true, true, true, 0, 1, 1, false, false},
		{"dirty, kswapd, write refused", true, true, true, -EIO, 1, 0, true, false},
	};
	task_struct *task = get_current();
	for (const auto &c : cases) {
		address_space mapping;
		address_space_init_once(&mapping);
		mapping.a_ops = &fake_ops;
		mapping.flags = GFP_HIGHUSER_MOVABLE;
		page *pg = kernel_pages_alloc(GFP_HIGHUSER_MOVABLE, 0);
		if (!pg || add_to_page_cache_lru(pg, &mapping, 0, GFP_KERNEL)) {
			ktest_fail(ktest_self, __FILE__, __LINE__, "%s: no cached page", c.what);
			return;
		}
		page_flag_set(pg, PG_uptodate);
		if (c.dirty)
			page_flag_set(pg, PG_dirty);
		unlock_page(pg);
		put_page(pg);
		lru_pending_flush_local();
		KTEST_EXPECT_EQ(lru_isolate_page(pg), 0);
		list_link pages;
		list_init(&pages);
		list_add(&pg->lru, &pages);

		zone *z = page_zone(pg);
		const unsigned long saved_flags = z->flags;
		if (c.tail_dirty)
			z->flags |= 1ul << ZONE_TAIL_LRU_DIRTY;
		const u32 task_flags = task->task_flags;
		if (c.kswapd)
			task->task_flags |= TF_KSWAPD;
		writes = 0;
		write_result = c.result;
		scan_control sc = {};
		sc.gfp_mask = GFP_KERNEL;
		sc.priority = DEF_PRIORITY;
		sc.may_writepage = sc.may_unmap = true;
		reclaim_counts counts;
		const unsigned long reclaimed = reclaim_page_list(&pages, z, &sc, false, &counts);
		task->task_flags = task_flags;
		z->flags = saved_flags;

		KTEST_EXPECT_EQ(reclaimed, c.reclaimed);
		KTEST_EXPECT_EQ(writes, c.writes);
		if (c.writes)
			KTEST_EXPECT(write_mode & WBC_FOR_RECLAIM);
		if (c.reclaimed) {
			KTEST_EXPECT(list_empty(&pages));
			KTEST_EXPECT_EQ(mapping.nrpages, 0ul);
			KTEST_EXPECT_EQ(mapping.nrshadows, 1ul);
		} else {
			KTEST_EXPECT(!list_empty(&pages));
			KTEST_EXPECT_EQ(mapping.nrpages, 1ul);
			KTEST_EXPECT_EQ(page_flag_test(pg, PG_dirty), c.stays_dirty);
			KTEST_EXPECT_EQ(page_flag_test(pg, PG_reclaim), c.reclaim_flag);
			KTEST_EXPECT(!page_flag_test(pg, PG_locked));
			list_del(&pg->lru);
			page_flag_clear(pg, PG_dirty);
			page_flag_clear(pg, PG_reclaim);
			lru_putback_page(pg);
		}
		KTEST_EXPECT_EQ(mapping_errors_take(&mapping), c.result);
		truncate_inode_pages_final(&mapping);
	}
}

} // namespace kernel
