// The readahead window on a mapping whose readpage records its calls: the size rules, the
// growth of a sequential stream and where its marks sit, a random read, and forced reads.
#include <kernel/file/file.h>
#include <kernel/ktest.h>
#include <kernel/pagecache/readahead.h>

#include "writeback_test_fixture.h"

namespace kernel {

namespace {

// A reader of one page at a time, as the buffered read path calls readahead.
struct one_page_reader {
	recorded_mapping &m;
	file_ra_state ra = {};
	unsigned sizes[16] = {};
	int nr_sizes = 0;

	void
	read(unsigned long index)
	{
		page *pg = m.get(index);
		if (!pg) {
			page_cache_sync_readahead(m.mapping, &ra, nullptr, index, 1);
			note();
			pg = m.get(index);
		} else if (page_flag_test(pg, PG_reclaim)) {
			page_cache_async_readahead(m.mapping, &ra, nullptr, pg, index, 1);
			note();
		}
		if (pg)
			put_page(pg);
		ra.last_pos = s64(index + 1) * 4096;
	}

	void
	note()
	{
		if (nr_sizes < 16)
			sizes[nr_sizes++] = ra.ra_size;
	}
};

} // namespace

KTEST(readahead, window_sizes_start_by_request_and_grow_to_the_cap)
{
	static const struct {
		unsigned long req, max, initial;
	} initial[] = {
		{1, 32, 4}, {2, 32, 4}, {3, 32, 8}, {8, 32, 16}, {9, 32, 32}, {100, 32, 32}, {2, 512, 8},
	};
	for (const auto &c : initial)
		KTEST_EXPECT_EQ(readahead_initial_size(c.req, c.max), c.initial);
	static const struct {
		unsigned long cur, max, next;
	} next[] = {{1, 32, 4}, {4, 32, 8}, {16, 32, 32}, {32, 32, 32}, {8, 512, 32}, {32, 512, 64}};
	for (const auto &c : next)
		KTEST_EXPECT_EQ(readahead_next_size(c.cur, c.max), c.next);
}

KTEST(readahead, sequential_stream_grows_its_window_and_marks_each_next_start)
{
	recorded_mapping m;
	KTEST_ASSERT(m.ready());
	m.node->size = 200 * 4096;
	one_page_reader r{m};
	r.ra.ra_max = 32;
	r.read(0);
	// A one-page read at the start builds a window of 4 pages whose mark is on page 1.
	KTEST_EXPECT_EQ(r.ra.ra_size, 4u);
	KTEST_EXPECT_EQ(r.ra.ra_async, 3u);
	KTEST_EXPECT_EQ(m.nr_read, 4);
	KTEST_EXPECT(m.flag(1, PG_reclaim));
	KTEST_EXPECT(!m.flag(0, PG_reclaim) && !m.flag(2, PG_reclaim));
	for (unsigned long i = 1; i < 120; i++)
		r.read(i);
	static const unsigned want[] = {4, 8, 16, 32, 32};
	KTEST_EXPECT(r.nr_sizes >= 5);
	for (int i = 0; i < 5 && i < r.nr_sizes; i++)
		KTEST_EXPECT_EQ(r.sizes[i], want[i]);
	// Every page was read once, in order, and the stream never stalled on a miss.
	bool in_order = true;
	for (int i = 0; i < m.nr_read && i < recorded_mapping::MAX_CALLS; i++)
		in_order &= m.read[i] == static_cast<unsigned long>(i);
	KTEST_EXPECT(in_order);
}

KTEST(readahead, random_read_reads_one_page_and_keeps_the_window)
{
	recorded_mapping m;
	KTEST_ASSERT(m.ready());
	m.node->size = 400 * 4096;
	one_page_reader r{m};
	r.ra.ra_max = 32;
	r.ra.last_pos = 10 * 4096;
	r.read(150);
	KTEST_EXPECT_EQ(m.nr_read, 1);
	KTEST_EXPECT_EQ(m.read[0], 150ul);
	KTEST_EXPECT_EQ(r.ra.ra_size, 0u);
	KTEST_EXPECT_EQ(r.ra.ra_start, 0ul);
	// With the pages before it cached, the same read is taken as a stream.
	for (unsigned long i = 290; i < 300; i++)
		m.add(i);
	m.nr_read = 0;
	r.read(300);
	KTEST_EXPECT(m.nr_read > 1);
	KTEST_EXPECT_EQ(r.ra.ra_start, 300ul);
	// Nothing is read past the end of the file.
	m.nr_read = 0;
	file_ra_state tail = {};
	tail.ra_max = 32;
	page_cache_sync_readahead(m.mapping, &tail, nullptr, 398, 8);
	KTEST_EXPECT_EQ(m.nr_read, 2);
}

KTEST(readahead, congestion_and_random_access_limit_what_is_read)
{
	recorded_mapping m;
	KTEST_ASSERT(m.ready());
	KTEST_ASSERT(m.add(20));
	m.node->size = 100 * 4096;
	// A marked page on a read-congested device: the mark goes, nothing is read.
	page *pg = m.get(20);
	page_flag_set(pg, PG_reclaim);
	file_ra_state ra = {};
	ra.ra_max = 32;
	set_bdi_congested(&m.bdi, 1);
	page_cache_async_readahead(m.mapping, &ra, nullptr, pg, 20, 1);
	clear_bdi_congested(&m.bdi, 1);
	KTEST_EXPECT(!page_flag_test(pg, PG_reclaim));
	KTEST_EXPECT_EQ(m.nr_read, 0);
	// A page under writeback carries no mark of readahead's.
	page_flag_set(pg, PG_reclaim);
	page_flag_set(pg, PG_writeback);
	page_cache_async_readahead(m.mapping, &ra, nullptr, pg, 20, 1);
	KTEST_EXPECT(page_flag_test(pg, PG_reclaim));
	KTEST_EXPECT_EQ(m.nr_read, 0);
	page_flag_clear(pg, PG_writeback);
	page_flag_clear(pg, PG_reclaim);
	put_page(pg);
	// A file opened for random access reads exactly what is asked, even at the start.
	file random_access;
	random_access.mode = FMODE_RANDOM;
	page_cache_sync_readahead(m.mapping, &ra, &random_access, 0, 2);
	KTEST_EXPECT_EQ(m.nr_read, 2);
	KTEST_EXPECT_EQ(ra.ra_size, 0u);
}

KTEST(readahead, disabled_window_reads_nothing_but_forced_reads_do)
{
	recorded_mapping m;
	KTEST_ASSERT(m.ready());
	m.node->size = 600 * 4096;
	file_ra_state ra = {};
	ra.ra_max = 0;
	page_cache_sync_readahead(m.mapping, &ra, nullptr, 0, 4);
	KTEST_EXPECT_EQ(m.nr_read, 0);
	KTEST_EXPECT_EQ(readahead_force(m.mapping, nullptr, 5, 3), 0);
	KTEST_EXPECT_EQ(m.nr_read, 3);
	KTEST_EXPECT_EQ(m.read[0], 5ul);
	// A forced read is capped at 512 pages; cached pages are not read again.
	KTEST_EXPECT_EQ(readahead_force(m.mapping, nullptr, 0, 600), 0);
	KTEST_EXPECT_EQ(m.mapping->nrpages, 512ul);
	// No read operation: nothing can be read ahead.
	recorded_mapping bare(false);
	if (bare.ready())
		KTEST_EXPECT_EQ(readahead_force(bare.mapping, nullptr, 0, 1), -EINVAL);
}

} // namespace kernel
