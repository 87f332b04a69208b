// Dirty accounting and the writeback walk on a mapping whose writepage records its calls:
// counters and tags through a dirty/clean cycle, the cyclic pass, the data-integrity pass
// against pages dirtied meanwhile and pages under writeback, errors, and single pages.
#include <kernel/fs/inode.h>
#include <kernel/ktest.h>
#include <kernel/mm/mmzone.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>

#include "writeback_test_fixture.h"

namespace kernel {

namespace {

// Runs writeback passes over a few cached pages and compares what the fixture's writepage recorded
// with the indices expected, in order. A case builds its own recorded_mapping, adds and dirties
// pages by index, then calls do_writepages, mostly through write_all, or write_one_page. The
// record only grows, so a case that checks a later pass by itself first sets nr_written back to 0.
// written_are compares the count before the indices, so a missing or extra write fails as surely
// as a wrong order.
template <typename... T>
bool
written_are(const recorded_mapping &m, T... want)
{
	const unsigned long w[] = {static_cast<unsigned long>(want)...};
	if (m.nr_written != int(sizeof...(want)))
		return false;
	for (int i = 0; i < m.nr_written; i++)
		if (m.written[i] != w[i])
			return false;
	return true;
}

} // namespace

KTEST(writeback, dirty_and_clean_cycle_keeps_counters_and_tags)
{
	recorded_mapping m;
	KTEST_ASSERT(m.ready());
	for (unsigned long i = 0; i < 4; i++)
		KTEST_EXPECT(m.add(i));
	// The global counters cover the whole system, so only differences from these baselines mean
	// anything. The bdi counters belong to the fixture's own device, start at zero and are
	// compared as they stand.
	const long dirty0 = global_page_state(NR_FILE_DIRTY);
	const long written0 = global_page_state(NR_WRITTEN);
	const long dirtied0 = global_page_state(NR_DIRTIED);
	KTEST_EXPECT(m.dirty(0));
	KTEST_EXPECT(m.dirty(2));
	KTEST_EXPECT(m.dirty(3));
	KTEST_EXPECT(!m.dirty(2));	// already dirty: nothing counted twice
	KTEST_EXPECT_EQ(global_page_state(NR_FILE_DIRTY) - dirty0, 3);
	KTEST_EXPECT_EQ(global_page_state(NR_DIRTIED) - dirtied0, 3);
	KTEST_EXPECT_EQ(bdi_stat_read(&m.bdi, BDI_RECLAIMABLE), 3);
	KTEST_EXPECT_EQ(bdi_stat_read(&m.bdi, BDI_DIRTIED), 3);
	KTEST_EXPECT(m.tagged(2, PAGECACHE_TAG_DIRTY));
	KTEST_EXPECT(!m.tagged(1, PAGECACHE_TAG_DIRTY));
	KTEST_EXPECT(m.node->state & inode_state::dirty_pages);

	KTEST_EXPECT_EQ(m.write_all(WB_SYNC_ALL), 0);
	KTEST_EXPECT(written_are(m, 0, 2, 3));
	// NR_FILE_DIRTY is a level and falls back to its baseline, while NR_WRITTEN is a running total
	// that has grown by the three pages.
	KTEST_EXPECT_EQ(global_page_state(NR_FILE_DIRTY), dirty0);
	KTEST_EXPECT_EQ(global_page_state(NR_WRITTEN) - written0, 3);
	KTEST_EXPECT_EQ(bdi_stat_read(&m.bdi, BDI_RECLAIMABLE), 0);
	KTEST_EXPECT_EQ(bdi_stat_read(&m.bdi, BDI_WRITEBACK), 0);
	KTEST_EXPECT_EQ(bdi_stat_read(&m.bdi, BDI_WRITTEN), 3);
	for (unsigned long i = 0; i < 4; i++) {
		KTEST_EXPECT(!m.tagged(i, PAGECACHE_TAG_DIRTY));
		KTEST_EXPECT(!m.tagged(i, PAGECACHE_TAG_TOWRITE));
		KTEST_EXPECT(!m.tagged(i, PAGECACHE_TAG_WRITEBACK));
		KTEST_EXPECT(!m.flag(i, PG_dirty));
	}
	KTEST_EXPECT(!mapping_tagged(m.mapping, PAGECACHE_TAG_DIRTY));

	// A page outside any cache only gets the flag.
	page *loose = kernel_pages_alloc(GFP_KERNEL, 0);
	KTEST_EXPECT(loose != nullptr);
	if (loose) {
		KTEST_EXPECT(set_page_dirty(loose));
		KTEST_EXPECT(!set_page_dirty(loose));
		// The 1 says the page was dirty; the call also leaves the flag clear before the page is
		// freed.
		KTEST_EXPECT_EQ(clear_page_dirty_for_io(loose), 1);
		__free_page(loose);
	}
	KTEST_EXPECT_EQ(global_page_state(NR_FILE_DIRTY), dirty0);
}

// Starting from index 100, the pass meets page 200 first, then wraps to the start of the file and
// meets page 10. The stop index is therefore 10, and the budget of 16 ends at 14 after two writes.
KTEST(writeback, cyclic_pass_wraps_once_and_records_the_stop_index)
{
	recorded_mapping m;
	KTEST_ASSERT(m.ready());
	KTEST_ASSERT(m.add(10));
	KTEST_ASSERT(m.add(200));
	m.dirty(10);
	m.dirty(200);
	m.mapping->writeback_index = 100;
	writeback_control wbc = {};
	wbc.nr_to_write = 16;
	wbc.sync_mode = WB_SYNC_NONE;
	wbc.mode = WBC_RANGE_CYCLIC;
	KTEST_EXPECT_EQ(do_writepages(m.mapping, &wbc), 0);
	KTEST_EXPECT(written_are(m, 200, 10));
	KTEST_EXPECT_EQ(m.mapping->writeback_index, 10ul);
	KTEST_EXPECT_EQ(wbc.nr_to_write, 14);
}

KTEST(writeback, best_effort_pass_stops_at_its_page_budget)
{
	recorded_mapping m;
	KTEST_ASSERT(m.ready());
	for (unsigned long i = 0; i < 20; i++) {
		m.add(i);
		m.dirty(i);
	}
	KTEST_EXPECT_EQ(m.write_all(WB_SYNC_NONE, 4), 0);
	KTEST_EXPECT(written_are(m, 0, 1, 2, 3));
	KTEST_EXPECT(m.flag(4, PG_dirty));
	// More than a batch of 14 pages in one pass.
	m.nr_written = 0;
	KTEST_EXPECT_EQ(m.write_all(WB_SYNC_NONE, 100), 0);
	// Of the 20 dirty pages the first pass took 0 to 3, so 16 remain, 4 to 19. That is two more
	// than one batch holds, and the last one recorded, at position 15, is page 19.
	KTEST_EXPECT_EQ(m.nr_written, 16);
	KTEST_EXPECT_EQ(m.written[15], 19ul);
}

KTEST(writeback, integrity_pass_leaves_pages_dirtied_after_its_start)
{
	recorded_mapping m;
	KTEST_ASSERT(m.ready());
	m.add(1);
	m.add(2);
	m.add(5);
	m.dirty(1);
	m.dirty(2);
	// record_writepage resets this field as it uses it, so page 5 is dirtied just once, during the
	// first write. It lies ahead of the walk, so a pass that kept looking up the dirty tag would
	// reach it and write 1, 2, 5.
	m.dirty_during_write = 5;	// dirtied while page 1 is written
	KTEST_EXPECT_EQ(m.write_all(WB_SYNC_ALL), 0);
	KTEST_EXPECT(written_are(m, 1, 2));
	KTEST_EXPECT(m.flag(5, PG_dirty));
	// A best-effort pass without the tagged mode follows the dirty tag and finds it.
	m.nr_written = 0;
	KTEST_EXPECT_EQ(m.write_all(WB_SYNC_NONE), 0);
	KTEST_EXPECT(written_are(m, 5));
}

namespace {

// Timer callback that ends a writeback left open by hold_writeback. The page pointer travels as
// the timer's unsigned long, so whoever arms the timer must keep a reference to the page until it
// has run.
void
writeback_end_later(unsigned long data)
{
	end_page_writeback(reinterpret_cast<page *>(data));
}

} // namespace

KTEST(writeback, pages_under_writeback_are_skipped_or_waited_for_by_mode)
{
	recorded_mapping m;
	KTEST_ASSERT(m.ready());
	KTEST_ASSERT(m.add(3));
	// Dirty again while an earlier write is still in flight.
	m.dirty(3);
	// With this set, record_writepage skips end_page_writeback and page 3 stays under writeback
	// after the pass. It is cleared again right after, so that the later integrity write can
	// complete by itself.
	m.hold_writeback = true;
	KTEST_EXPECT_EQ(m.write_all(WB_SYNC_NONE), 0);
	m.hold_writeback = false;
	KTEST_EXPECT(m.flag(3, PG_writeback));
	m.dirty(3);
	m.nr_written = 0;
	KTEST_EXPECT_EQ(m.write_all(WB_SYNC_NONE), 0);
	// Page 3 is now dirty and under writeback at once. The best-effort pass does not wait for it:
	// nothing is written and the page stays dirty for a later pass.
	KTEST_EXPECT_EQ(m.nr_written, 0);
	KTEST_EXPECT(m.flag(3, PG_dirty));

	page *pg = m.get(3);
	wheel_timer timer;
	setup_timer(&timer, writeback_end_later, reinterpret_cast<unsigned long>(pg));
	// Read before the timer is armed for start + 3. The old writeback ends only when that timer
	// fires, so at least 3 jiffies passing shows that the integrity pass waited. The unsigned
	// difference stays right when jiffies wraps.
	const unsigned long start = jiffies;
	(void)mod_timer(&timer, start + 3);
	KTEST_EXPECT_EQ(m.write_all(WB_SYNC_ALL), 0);
	KTEST_EXPECT(jiffies - start >= 3);
	KTEST_EXPECT(written_are(m, 3));
	KTEST_EXPECT(!page_flag_test(pg, PG_writeback));
	KTEST_EXPECT(!page_flag_test(pg, PG_dirty));
	(void)del_timer(&timer);
	put_page(pg);
}

KTEST(writeback, write_errors_end_the_walk_and_reach_the_next_wait)
{
	static const struct {
		int result;
		int collected;
	} cases[] = {{-EIO, -EIO}, {-ENOSPC, -ENOSPC}};
	for (const auto &c : cases) {
		// Built inside the loop because the fixture keeps one static active pointer, set by the
		// constructor and cleared by the destructor. Two live mappings would disturb each other,
		// so the one after the loop is made only once these are gone.
		recorded_mapping m;
		KTEST_ASSERT(m.ready());
		for (unsigned long i = 1; i <= 3; i++) {
			m.add(i);
			m.dirty(i);
		}
		m.fail_index = 2;
		m.fail_result = c.result;
		KTEST_EXPECT_EQ(m.write_all(WB_SYNC_ALL), c.result);
		// Page 2 fails before the fixture records it, so only page 1 is listed; page 3 is never
		// reached and keeps its dirty flag.
		KTEST_EXPECT(written_are(m, 1));
		KTEST_EXPECT(m.flag(3, PG_dirty));
		KTEST_EXPECT_EQ(mapping_errors_take(m.mapping), c.collected);
		// Taking the error also clears it, so a second call finds nothing.
		KTEST_EXPECT_EQ(mapping_errors_take(m.mapping), 0);
	}
	// A page kept active is a success: the walk unlocks it, goes on and collects nothing.
	recorded_mapping m;
	if (!m.ready())
		return;
	for (unsigned long i = 1; i <= 2; i++) {
		m.add(i);
		m.dirty(i);
	}
	// Page 1 is recorded but comes back still locked and without entering writeback, which is why
	// its lock is checked after the pass.
	m.activate_index = 1;
	KTEST_EXPECT_EQ(m.write_all(WB_SYNC_ALL), 0);
	KTEST_EXPECT(written_are(m, 1, 2));
	KTEST_EXPECT(!m.flag(1, PG_locked));
	KTEST_EXPECT_EQ(mapping_errors_take(m.mapping), 0);
}

// write_one_page takes a locked page and gives it back unlocked, whether or not there was anything
// to write. With 1 as second argument it also waits, so writeback is over on return.
KTEST(writeback, one_page_is_written_and_waited_for)
{
	recorded_mapping m;
	KTEST_ASSERT(m.ready());
	KTEST_ASSERT(m.add(7));
	page *pg = m.get(7);
	// A clean page is only unlocked.
	lock_page(pg);
	KTEST_EXPECT_EQ(write_one_page(pg, 1), 0);
	KTEST_EXPECT_EQ(m.nr_written, 0);
	KTEST_EXPECT(!page_flag_test(pg, PG_locked));

	m.dirty(7);
	lock_page(pg);
	KTEST_EXPECT_EQ(write_one_page(pg, 1), 0);
	KTEST_EXPECT(written_are(m, 7));
	KTEST_EXPECT(!page_flag_test(pg, PG_dirty));
	KTEST_EXPECT(!page_flag_test(pg, PG_writeback));
	put_page(pg);
}

} // namespace kernel
