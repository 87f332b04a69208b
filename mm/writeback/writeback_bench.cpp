// What dirty pages cost per page: marking a cached page dirty (flag, counters, tag, inode),
// writing it back through the tagged walk (clean for I/O, writeback state in and out), and
// reading a window ahead (allocation, insertion, readpage).
#include <kernel/kbench.h>
#include <kernel/pagecache/readahead.h>

#include "writeback_test_fixture.h"

namespace kernel {

namespace {

constexpr u32 PAGES = 64;

bool
cached_pages_add(recorded_mapping &m)
{
	for (unsigned long i = 0; i < PAGES; i++)
		if (!m.add(i))
			return false;
	return true;
}

} // namespace

KBENCH(page_dirty_accounted, "page")
{
	recorded_mapping m;
	if (!m.ready() || !cached_pages_add(m))
		return 1;
	page *pages[PAGES];
	for (unsigned long i = 0; i < PAGES; i++)
		pages[i] = m.get(i);
	kbench_setup_done();
	for (u32 i = 0; i < PAGES; i++)
		(void)set_page_dirty(pages[i]);
	kbench_teardown_begins();
	for (page *pg : pages)
		put_page(pg);
	(void)m.write_all(WB_SYNC_ALL);
	return PAGES;
}

KBENCH(writeback_walk_sync_all, "page")
{
	recorded_mapping m;
	if (!m.ready() || !cached_pages_add(m))
		return 1;
	for (unsigned long i = 0; i < PAGES; i++)
		(void)m.dirty(i);
	kbench_setup_done();
	(void)m.write_all(WB_SYNC_ALL);
	kbench_teardown_begins();
	return PAGES;
}

KBENCH(readahead_forced_window, "page")
{
	recorded_mapping m;
	if (!m.ready())
		return 1;
	m.node->size = s64(PAGES) * 4096;
	kbench_setup_done();
	(void)readahead_force(m.mapping, nullptr, 0, PAGES);
	kbench_teardown_begins();
	return PAGES;
}

} // namespace kernel
