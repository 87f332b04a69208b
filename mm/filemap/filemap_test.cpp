// The page cache from the inside: insertion, lookups and removal on a ramfs file's mapping,
// the LRU moves of cached pages, the fault's answer to a failed read, and the iterator over
// user and page segments.
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mmzone.h>
#include <kernel/uaccess/iov_iter.h>
#include <kernel/sched/kthread.h>
#include <kernel/time/timer.h>
#include <ktest/filemap_test_fixture.h>
#include <lib/string.h>

#include "lru_internal.h"

namespace kernel {

namespace {

page *
cache_page_at(address_space *mapping, unsigned long index)
{
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	if (!pg)
		return nullptr;
	if (add_to_page_cache_lru(pg, mapping, index, GFP_KERNEL)) {
		__free_page(pg);
		return nullptr;
	}
	page_flag_set(pg, PG_uptodate);
	unlock_page(pg);
	return pg;	// the allocation's reference stays the caller's
}

user_ptr<void> uaddr(const void *p) { return user_ptr<void>(reinterpret_cast<uintptr_t>(p)); }

} // namespace

KTEST(filemap, insertion_lookup_and_removal_keep_counts_and_references)
{
	cached_file_fixture fx;
	KTEST_ASSERT(fx.ready());
	const long file_pages = global_page_state(NR_FILE_PAGES);
	page *pages[3] = {cache_page_at(fx.mapping, 3), cache_page_at(fx.mapping, 4),
			  cache_page_at(fx.mapping, 6)};
	KTEST_ASSERT(pages[0] && pages[1] && pages[2]);
	KTEST_EXPECT_EQ(fx.mapping->nrpages, 3ul);
	KTEST_EXPECT_EQ(global_page_state(NR_FILE_PAGES), file_pages + 3);
	KTEST_EXPECT(page_flag_test(pages[0], PG_referenced) == false);

	// A second page at an occupied index is refused and keeps no reference of the cache.
	page *other = kernel_pages_alloc(GFP_KERNEL, 0);
	KTEST_EXPECT_EQ(add_to_page_cache_lru(other, fx.mapping, 3, GFP_KERNEL), -EEXIST);
	KTEST_EXPECT_EQ(page_count_raw(other), 1);
	KTEST_EXPECT(!other->mapping && !page_flag_test(other, PG_locked));
	__free_page(other);

	page *found = find_get_page(fx.mapping, 4);
	KTEST_EXPECT(found == pages[1]);
	if (found)
		put_page(found);
	KTEST_EXPECT(!find_get_page(fx.mapping, 5));

	page *run[4] = {};
	KTEST_EXPECT_EQ(find_get_pages_contig(fx.mapping, 3, 4, run), 2u);
	for (unsigned i = 0; i < 2; i++)
		put_page(run[i]);
	KTEST_EXPECT_EQ(page_cache_next_hole(fx.mapping, 3, 10), 5ul);
	KTEST_EXPECT_EQ(page_cache_prev_hole(fx.mapping, 4, 10), 2ul);
	KTEST_EXPECT_EQ(page_cache_next_hole(fx.mapping, 3, 1), 4ul);	// stopped by max_scan

	page *gathered[8] = {};
	KTEST_EXPECT_EQ(page_cache_gather_pages(fx.mapping, 0, 8, gathered), 3u);
	for (unsigned i = 0; i < 3; i++)
		put_page(gathered[i]);

	// Tagged lookup returns the tagged page and moves the index past it.
	{
		irq_guard tree_lock;
		(void)radix_tree_tag_set(&fx.mapping->page_tree, 6, PAGECACHE_TAG_DIRTY);
	}
	unsigned long index = 0;
	page *tagged[4] = {};
	KTEST_EXPECT_EQ(find_get_pages_tag(fx.mapping, &index, PAGECACHE_TAG_DIRTY, 4, tagged), 1u);
	KTEST_EXPECT(tagged[0] == pages[2]);
	KTEST_EXPECT_EQ(index, 7ul);
	if (tagged[0])
		put_page(tagged[0]);

	// Removal: off the tree, off the LRU, mapping cleared, the cache's reference gone.
	lru_pending_flush_local();
	const int before = page_count_raw(pages[0]);
	lock_page(pages[0]);
	delete_from_page_cache(pages[0]);
	unlock_page(pages[0]);
	KTEST_EXPECT(!pages[0]->mapping);
	KTEST_EXPECT(!page_flag_test(pages[0], PG_lru));
	KTEST_EXPECT_EQ(page_count_raw(pages[0]), before - 1);
	KTEST_EXPECT(!find_get_page(fx.mapping, 3));
	KTEST_EXPECT_EQ(fx.mapping->nrpages, 2ul);
	for (page *pg : pages)
		put_page(pg);
	truncate_inode_pages(fx.mapping, 0);
	KTEST_EXPECT_EQ(fx.mapping->nrpages, 0ul);
	KTEST_EXPECT_EQ(global_page_state(NR_FILE_PAGES), file_pages);
}

KTEST(filemap, lock_lookup_creates_locked_pages_and_retries_after_truncation)
{
	cached_file_fixture fx;
	if (!fx.ready())
		return;
	page *pg = find_or_create_page(fx.mapping, 9, GFP_KERNEL);
	KTEST_ASSERT(pg);
	KTEST_EXPECT(page_flag_test(pg, PG_locked) && pg->mapping == fx.mapping);
	// Another lookup with the no-wait flag gives up on the held lock.
	KTEST_EXPECT(!pagecache_get_page(fx.mapping, 9, PCG_LOCK | PCG_NOWAIT, 0));
	delete_from_page_cache(pg);
	unlock_page(pg);
	put_page(pg);
	KTEST_EXPECT(!find_lock_page(fx.mapping, 9));
	KTEST_EXPECT_EQ(fx.mapping->nrpages, 0ul);
}

KTEST(lru, accessed_twice_activates_even_before_the_pending_vector_is_flushed)
{
	cached_file_fixture fx;
	if (!fx.ready())
		return;
	lru_pending_flush_local();
	const long active = global_page_state(NR_ACTIVE_FILE);
	const long inactive = global_page_state(NR_INACTIVE_FILE);

	// Still in the pending vector: the second access marks it for the active list.
	page *pending = cache_page_at(fx.mapping, 0);
	if (!pending)
		return;
	mark_page_accessed(pending);
	KTEST_EXPECT(page_flag_test(pending, PG_referenced) && !page_flag_test(pending, PG_active));
	mark_page_accessed(pending);
	KTEST_EXPECT(page_flag_test(pending, PG_active) && !page_flag_test(pending, PG_referenced));
	KTEST_EXPECT(!page_flag_test(pending, PG_lru));

	// Already on the inactive list: the second access moves it over.
	page *listed = cache_page_at(fx.mapping, 1);
	if (!listed)
		return;
	lru_pending_flush_local();
	KTEST_EXPECT(page_flag_test(pending, PG_lru) && page_flag_test(listed, PG_lru));
	KTEST_EXPECT_EQ(global_page_state(NR_ACTIVE_FILE), active + 1);
	KTEST_EXPECT_EQ(global_page_state(NR_INACTIVE_FILE), inactive + 1);
	mark_page_accessed(listed);
	mark_page_accessed(listed);
	KTEST_EXPECT(page_flag_test(listed, PG_active));
	KTEST_EXPECT_EQ(global_page_state(NR_ACTIVE_FILE), active + 2);
	KTEST_EXPECT_EQ(global_page_state(NR_INACTIVE_FILE), inactive);

	// Isolation in clean-only mode refuses a dirty page; plain isolation takes it off.
	page_flag_set(listed, PG_dirty);
	KTEST_EXPECT_EQ(lru_isolate_check(listed, ISOLATE_CLEAN), -EBUSY);
	KTEST_EXPECT(page_flag_test(listed, PG_lru));
	KTEST_EXPECT_EQ(lru_isolate_page(pending), 0);
	KTEST_EXPECT(!page_flag_test(pending, PG_lru));
	KTEST_EXPECT_EQ(global_page_state(NR_ACTIVE_FILE), active + 1);
	KTEST_EXPECT_EQ(lru_isolate_page(pending), -EBUSY);	// on no list now
	KTEST_EXPECT_EQ(lru_isolate_check(pending, 0), -EINVAL);
	lru_putback_page(pending);
	lru_pending_flush_local();
	KTEST_EXPECT(page_flag_test(pending, PG_lru) && page_flag_test(pending, PG_active));
	page_flag_clear(listed, PG_dirty);

	put_page(pending);
	put_page(listed);
	truncate_inode_pages(fx.mapping, 0);
	KTEST_EXPECT_EQ(global_page_state(NR_ACTIVE_FILE), active);
	KTEST_EXPECT_EQ(global_page_state(NR_INACTIVE_FILE), inactive);
}

KTEST(lru, batch_isolation_moves_busy_pages_to_the_head_and_putback_restores_the_lists)
{
	cached_file_fixture fx;
	if (!fx.ready())
		return;
	page *pages[3] = {};
	for (unsigned long i = 0; i < 3; i++)
		pages[i] = cache_page_at(fx.mapping, i);
	if (!pages[0] || !pages[1] || !pages[2])
		return;
	lru_pending_flush_local();
	// A vector of the test's own, so that no other file's pages take part.
	static lruvec local;
	lruvec *vector = &local;
	lru_vector_init(vector);
	for (page *pg : pages) {
		KTEST_EXPECT_EQ(lru_isolate_page(pg), 0);
		put_page(pg);	// the cache and the test still hold it
		irq_guard lru_lock;
		lru_add_one(pg, vector);
	}
	page_flag_set(pages[0], PG_dirty);	// the oldest, at the tail
	const long inactive = global_page_state(NR_INACTIVE_FILE);
	list_link taken;
	list_init(&taken);
	unsigned long scanned = 0;
	{
		irq_guard lru_lock;
		KTEST_EXPECT_EQ(lru_isolate_batch(2, vector, &taken, &scanned, ISOLATE_CLEAN,
						  LRU_INACTIVE_FILE), 1ul);
	}
	KTEST_EXPECT_EQ(scanned, 2ul);
	KTEST_EXPECT(!page_flag_test(pages[1], PG_lru) && page_flag_test(pages[0], PG_lru));
	KTEST_EXPECT(vector->lists[LRU_INACTIVE_FILE].next == &pages[0]->lru);	// moved to the head
	KTEST_EXPECT_EQ(global_page_state(NR_INACTIVE_FILE), inactive - 1);
	{
		irq_guard lru_lock;
		lru_putback_inactive(vector, &taken);
	}
	KTEST_EXPECT(list_empty(&taken));	// the cache still holds it: nothing to free
	KTEST_EXPECT(page_flag_test(pages[1], PG_lru));
	KTEST_EXPECT_EQ(global_page_state(NR_INACTIVE_FILE), inactive);
	page_flag_clear(pages[0], PG_dirty);
	for (page *pg : pages) {
		page_lru_release(pg);
		put_page(pg);
	}
	truncate_inode_pages(fx.mapping, 0);
}

namespace {

struct lock_waiter {
	page *pg;
	volatile int state;	// 1 waiting for the lock, 2 holding it, 3 done
};

int
lock_waiter_main(void *data)
{
	auto *w = static_cast<lock_waiter *>(data);
	w->state = 1;
	lock_page(w->pg);
	w->state = 2;
	unlock_page(w->pg);
	w->state = 3;
	while (!kthread_should_stop())
		msleep(1);
	return 0;
}

bool
state_reached(const lock_waiter &w, int state)
{
	for (int i = 0; i < 200 && w.state < state; i++)
		msleep(1);
	return w.state >= state;
}

} // namespace

KTEST(page_lock, a_waiter_sleeps_until_the_holder_unlocks)
{
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	if (!pg)
		return;
	KTEST_EXPECT(trylock_page(pg));
	KTEST_EXPECT(!trylock_page(pg));
	lock_waiter w = {pg, 0};
	task_struct *thread = kthread_run(lock_waiter_main, &w, "ktest_pagelock");
	KTEST_EXPECT(!IS_ERR(thread));
	if (IS_ERR(thread)) {
		unlock_page(pg);
		__free_page(pg);
		return;
	}
	KTEST_EXPECT(state_reached(w, 1));
	msleep(20);
	KTEST_EXPECT_EQ(w.state, 1);	// still asleep on the held lock
	unlock_page(pg);
	KTEST_EXPECT(state_reached(w, 3));
	KTEST_EXPECT(!page_flag_test(pg, PG_locked));
	(void)kthread_stop(thread);
	__free_page(pg);
}

namespace {

int fault_read_error;

int
read_failing(file *, page *pg)
{
	unlock_page(pg);
	return fault_read_error;
}

} // namespace

// A cached page that is not valid is read again by the fault; a read that ran out of memory
// is an OOM result for the OOM killer, any other failure a bus error.
KTEST(filemap, a_fault_whose_read_fails_answers_by_the_error)
{
	static const struct {
		int error;
		int result;
	} cases[] = {
		{-ENOMEM, int(FAULT_RES_OOM)},
		{-EIO, int(FAULT_RES_SIGBUS)},
	};
	for (const auto &c : cases) {
		cached_file_fixture fx;
		KTEST_ASSERT(fx.ready() && fx.fill('x', 4096));
		page *pg = find_get_page(fx.mapping, 0);
		KTEST_ASSERT(pg);
		page_flag_clear(pg, PG_uptodate);
		mapping_operations ops = *fx.mapping->a_ops;
		ops.readpage = read_failing;
		const mapping_operations *saved = fx.mapping->a_ops;
		fx.mapping->a_ops = &ops;
		fault_read_error = c.error;
		vm_area_struct vma = {};
		vma.vm_file = fx.f;
		vma_fault_request request = {};
		KTEST_EXPECT_EQ(filemap_fault(&vma, &request), c.result);
		fx.mapping->a_ops = saved;
		put_page(pg);
	}
}

KTEST(iov_iter, advance_skips_empty_segments_and_counts_one_segment)
{
	char a[10], c[5] = {'v', 'w', 'x', 'y', 'z'}, out[5] = {};
	const iovec three[3] = {{uaddr(a), 10}, {uaddr(a), 0}, {uaddr(c), 5}};
	iov_iter it;
	iov_iter_init(&it, ITER_WRITE, three, 3, 15);
	KTEST_EXPECT(it.type & ITER_KERNEL);
	iov_iter_advance(&it, 10);
	KTEST_EXPECT(it.iov == &three[2] && it.iov_offset == 0 && it.nr_segs == 1);
	KTEST_EXPECT_EQ(copy_from_iter(out, 5, &it), 5u);
	KTEST_EXPECT(!memcmp(out, c, 5) && it.count == 0);

	const iovec two[2] = {{uaddr(a), 4}, {uaddr(c), 100}};
	iov_iter_init(&it, ITER_WRITE, two, 2, 104);
	iov_iter_advance(&it, 2);
	KTEST_EXPECT_EQ(iov_iter_single_seg_count(&it), 2u);
	KTEST_EXPECT_EQ(iov_iter_fault_in_readable(&it, 0), 0);
	KTEST_EXPECT_EQ(iov_iter_alignment(&it),
			(reinterpret_cast<uintptr_t>(a) + 2) | 2 | reinterpret_cast<uintptr_t>(c) | 100);

	// A destination whose second segment is unmapped takes the bytes up to it.
	char first[8];
	const iovec holed[2] = {{uaddr(first), 8}, {user_ptr<void>(0x1000), 8}};
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	if (!pg)
		return;
	memset(page_address(pg), 'p', 4096);
	iov_iter_init(&it, 0, holed, 2, 16);
	KTEST_EXPECT_EQ(copy_page_to_iter(pg, 0, 16, &it), 8u);
	KTEST_EXPECT(it.iov == &holed[1] && it.iov_offset == 0 && it.count == 8);
	KTEST_EXPECT_EQ(iov_iter_fault_in_readable(&it, 8), -EFAULT);

	// Page segments copy with memcpy and zero in place.
	page *dst = kernel_pages_alloc(GFP_KERNEL, 0);
	if (dst) {
		const bio_vec vec[2] = {{dst, 100, 10}, {dst, 50, 200}};
		iov_iter bv;
		iov_iter_bvec(&bv, 0, vec, 2, 150);
		KTEST_EXPECT_EQ(copy_page_to_iter(pg, 0, 120, &bv), 120u);
		KTEST_EXPECT_EQ(iov_iter_zero(100, &bv), 30u);
		const char *d = static_cast<const char *>(page_address(dst));
		KTEST_EXPECT(d[10] == 'p' && d[109] == 'p' && d[200] == 'p' && d[219] == 'p');
		KTEST_EXPECT(d[220] == 0 && d[249] == 0);
		__free_page(dst);
	}
	__free_page(pg);
}

} // namespace kernel
