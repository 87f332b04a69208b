// Dirtying and cleaning page-cache pages. A page becomes dirty through its mapping's
// set_page_dirty operation; the default one (no buffer heads) sets the flag, counts the page
// (zone, backing device, task, processor) and tags it dirty in the page tree under the tree
// lock, then marks the inode as having dirty pages for the flusher. Cleaning for I/O gives
// the counts back.
//
// Lock order: page lock, then the tree lock (interrupts off); the counters change with
// interrupts off.
#include <kernel/block/buffer_head.h>
#include <kernel/fs/inode.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/rmap.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>

#include "dirty_internal.h"
#include "page_state.h"

namespace kernel {

using namespace writeback_internal;

unsigned long cpu_dirtied;
unsigned long exited_dirtied;

namespace {

bool warned_not_uptodate;

void
warn_once_not_uptodate(page *pg)
{
	if (page_flag_test(pg, PG_private) || page_flag_test(pg, PG_uptodate) || warned_not_uptodate)
		return;
	warned_not_uptodate = true;
	warn_slowpath_null("mm/page-writeback", __LINE__);
}

} // namespace

bool
set_page_dirty(page *pg)
{
	address_space *mapping = page_cache_mapping(pg);
	if (!mapping)
		return !page_flag_test_set(pg, PG_dirty);
	// A page dirtied again must not be rotated for reclaim as if its I/O had just ended.
	page_flag_clear_atomic(pg, PG_reclaim);
	if (mapping->a_ops && mapping->a_ops->set_page_dirty)
		return mapping->a_ops->set_page_dirty(pg);
	// The default is the buffer form.
	return __set_page_dirty_buffers(pg);
}

bool
set_page_dirty_lock(page *pg)
{
	lock_page(pg);
	bool ret = set_page_dirty(pg);
	unlock_page(pg);
	return ret;
}

int
set_page_dirty_flag_only(page *pg)
{
	return !page_flag_test_set(pg, PG_dirty);
}

int
__set_page_dirty_nobuffers(page *pg)
{
	if (page_flag_test_set(pg, PG_dirty))
		return 0;
	address_space *mapping = page_cache_mapping(pg);
	if (!mapping)
		return 1;
	{
		irq_guard tree_lock;
		// Truncation may have taken the page out of the cache since the test above.
		address_space *now = page_cache_mapping(pg);
		if (now) {
			warn_once_not_uptodate(pg);
			account_page_dirtied(pg, now);
			radix_tree_tag_set(&now->page_tree, u32(pg->index), PAGECACHE_TAG_DIRTY);
		}
	}
	if (mapping->host)
		mark_inode_dirty_flags(mapping->host, inode_state::dirty_pages);
	return 1;
}

void
account_page_dirtied(page *pg, address_space *mapping)
{
	if (!mapping_accounts_dirty(mapping))
		return;
	backing_dev_info *bdi = mapping_bdi(mapping);
	irq_guard guard;
	inc_zone_page_state(pg, NR_FILE_DIRTY);
	inc_zone_page_state(pg, NR_DIRTIED);
	bdi->stat[BDI_RECLAIMABLE]++;
	bdi->stat[BDI_DIRTIED]++;
	if (task_struct *task = get_current())
		task->dirtied_pages++;
	cpu_dirtied++;
}

void
account_page_redirty(page *pg)
{
	address_space *mapping = page_cache_mapping(pg);
	if (!mapping || !mapping_accounts_dirty(mapping))
		return;
	backing_dev_info *bdi = mapping_bdi(mapping);
	irq_guard guard;
	if (task_struct *task = get_current())
		task->dirtied_pages--;
	dec_zone_page_state(pg, NR_DIRTIED);
	bdi->stat[BDI_DIRTIED]--;
}

int
redirty_page_for_writepage(writeback_control *wbc, page *pg)
{
	wbc->pages_skipped++;
	account_page_redirty(pg);
	return __set_page_dirty_nobuffers(pg);
}

// The dirty state leaves the counters; the dirty tag stays until writeback starts, so that
// a data-integrity walk still finds the page.
int
clear_page_dirty_for_io(page *pg)
{
	address_space *mapping = page_cache_mapping(pg);
	if (mapping && mapping_accounts_dirty(mapping)) {
		// A store through a user mapping dirties only the page table; move that to the page
		// before it is cleaned, and write-protect so that the next store faults again.
		if (page_mkclean(pg))
			(void)set_page_dirty(pg);
		if (page_flag_test_clear(pg, PG_dirty)) {
			irq_guard guard;
			dec_zone_page_state(pg, NR_FILE_DIRTY);
			mapping_bdi(mapping)->stat[BDI_RECLAIMABLE]--;
			return 1;
		}
		return 0;
	}
	return page_flag_test_clear(pg, PG_dirty);
}

} // namespace kernel
