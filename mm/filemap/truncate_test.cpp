// Truncation and invalidation on a ramfs file whose pages the tests fill through writes
// (dirty pages) and reads of holes (clean pages).
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/mmzone.h>
#include <ktest/filemap_test_fixture.h>

namespace kernel {

KTEST(truncate, ranges_zero_partial_pages_and_remove_whole_ones)
{
	const struct {
		s64 lstart, lend;
		unsigned long pages_left;
		s64 zero_first, zero_last;	// expected zeroed bytes (inclusive), -1 none
		s64 kept;			// a byte that must keep its data, -1 none
	} cases[] = {
		{100, 200, 3, 100, 200, 201},		// inside one page: nothing removed
		{5000, -1, 2, 5000, 8191, 4999},	// to the end: page 2 goes, page 1 cut
		{4096, 8191, 2, -1, -1, 8192},		// exactly page 1 goes
		{0, -1, 0, -1, -1, -1},			// everything
	};
	for (const auto &c : cases) {
		cached_file_fixture fx;
		KTEST_ASSERT(fx.ready());
		KTEST_EXPECT(fx.fill('a', 3 * 4096));
		KTEST_EXPECT_EQ(fx.mapping->nrpages, 3ul);
		truncate_inode_pages_range(fx.mapping, c.lstart, c.lend);
		KTEST_EXPECT_EQ(fx.mapping->nrpages, c.pages_left);
		if (c.zero_first >= 0) {
			KTEST_EXPECT_EQ(fx.cached_byte(c.zero_first), 0);
			KTEST_EXPECT_EQ(fx.cached_byte(c.zero_last), 0);
			KTEST_EXPECT_EQ(fx.cached_byte(c.zero_first - 1), 'a');
		}
		if (c.kept >= 0)
			KTEST_EXPECT_EQ(fx.cached_byte(c.kept), 'a');
		if (c.lend == 8191)
			KTEST_EXPECT_EQ(fx.cached_byte(4096), -1);
	}
}

KTEST(truncate, setsize_cuts_the_file_and_reads_stop_at_the_new_end)
{
	cached_file_fixture fx;
	if (!fx.ready() || !fx.fill('b', 3 * 4096))
		return;
	mutex_lock(&fx.node->i_mutex);
	truncate_setsize(fx.node, 5000);
	mutex_unlock(&fx.node->i_mutex);
	KTEST_EXPECT_EQ(fx.node->size, 5000);
	KTEST_EXPECT_EQ(fx.mapping->nrpages, 2ul);
	char buf[16];
	KTEST_EXPECT_EQ(fx.read_at(buf, 16, 4992), 8);
	KTEST_EXPECT_EQ(fx.read_at(buf, 16, 5000), 0);
	// Growing again shows zeroes where the data was cut, not the old bytes.
	mutex_lock(&fx.node->i_mutex);
	truncate_setsize(fx.node, 3 * 4096);
	mutex_unlock(&fx.node->i_mutex);
	KTEST_EXPECT_EQ(fx.read_at(buf, 16, 5000), 16);
	KTEST_EXPECT(buf[0] == 0 && buf[15] == 0);
	KTEST_EXPECT_EQ(fx.read_at(buf, 16, 9000), 16);
	KTEST_EXPECT(buf[0] == 0);
	const long file_pages = global_page_state(NR_FILE_PAGES);
	truncate_inode_pages_final(fx.mapping);
	KTEST_EXPECT_EQ(fx.mapping->nrpages, 0ul);
	KTEST_EXPECT_EQ(global_page_state(NR_FILE_PAGES), file_pages - 3);
}

KTEST(truncate, invalidation_drops_only_clean_unlocked_pages)
{
	cached_file_fixture fx;
	if (!fx.ready() || !fx.fill('c', 4096))
		return;
	// Pages 1 to 3 come from reading holes: clean.
	mutex_lock(&fx.node->i_mutex);
	fx.node->size = 4 * 4096;
	mutex_unlock(&fx.node->i_mutex);
	char buf[4];
	for (s64 pos = 4096; pos < 4 * 4096; pos += 4096)
		KTEST_EXPECT_EQ(fx.read_at(buf, 4, pos), 4);
	KTEST_EXPECT_EQ(fx.mapping->nrpages, 4ul);

	page *held = find_lock_page(fx.mapping, 2);
	KTEST_EXPECT(held);
	// The dirty page 0 and the locked page 2 stay; the check does not wait for the lock.
	KTEST_EXPECT_EQ(invalidate_mapping_pages(fx.mapping, 0, ~0ul), 2ul);
	KTEST_EXPECT_EQ(fx.mapping->nrpages, 2ul);
	KTEST_EXPECT_EQ(fx.cached_byte(0), 'c');
	if (held) {
		unlock_page(held);
		put_page(held);
	}
	// The thorough form keeps the dirty page (no launder operation) and says so.
	KTEST_EXPECT_EQ(invalidate_inode_pages2_range(fx.mapping, 0, ~0ul), -EBUSY);
	KTEST_EXPECT_EQ(fx.mapping->nrpages, 1ul);
	KTEST_EXPECT_EQ(fx.cached_byte(0), 'c');
	KTEST_EXPECT_EQ(invalidate_inode_pages2_range(fx.mapping, 1, ~0ul), 0);
}

} // namespace kernel
