// Swap areas on a RAM disk of the case's own: the header checks, swapon and swapoff with
// their totals, a page's round trip through a slot (assign, write, drop, read back), use
// counts past the map byte's limit, a failed write that keeps the page, tmpfs pages that
// go to swap and come back (also through swapoff), and a locked tmpfs file's that do not.
#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/cred/cred.h>
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm_init.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/mm/shmem_fs.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <ktest/block_dev_test_fixture.h>
#include <lib/err.h>
#include <lib/string.h>

#include "swap_internal.h"

namespace kernel {

namespace {

constexpr u32 DISK_PAGES = 64;

void
header_write(u8 *at, u32 last_page, bool other_order = false, u32 bad_count = 0,
	     const u32 *bad = nullptr)
{
	auto *h = reinterpret_cast<swap_header *>(at);
	memset(h, 0, sizeof *h);
	auto order = [&](u32 v) { return other_order ? __builtin_bswap32(v) : v; };
	h->version = order(1);
	h->last_page = order(last_page);
	h->nr_bad_pages = order(bad_count);
	for (u32 i = 0; i < bad_count && i < SWAP_HEADER_BAD_PAGES_MAX; i++)
		h->bad_pages[i] = order(bad[i]);
	memcpy(h->magic, "SWAPSPACE2", 10);
}

// A disk of DISK_PAGES pages with a swap header, its node, and swapon on it.
struct swap_disk_fixture {
	ram_disk_fixture disk{"ktestswap", DISK_PAGES * 4096};
	bdev_node_fixture node{"/ktest-swap", disk.devt()};
	long swapon_result = -ENODEV;

	explicit swap_disk_fixture(u32 last_page = DISK_PAGES - 1, int flags = 0)
	{
		if (!node.ready())
			return;
		header_write(disk.ram, last_page);
		swapon_result = sys_swapon(uname(node.name), flags);
		fput_deferred_flush();
	}
	~swap_disk_fixture()
	{
		if (!swapon_result)
			(void)sys_swapoff(uname(node.name));
		// The case's closes are deferred like every kernel thread's: the device must be
		// closed before the disk goes away.
		fput_deferred_flush();
	}
	bool on() const { return swapon_result == 0; }
};

page *
pattern_page(u32 seed)
{
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	if (!pg)
		return nullptr;
	u32 *words = static_cast<u32 *>(page_address(pg));
	for (u32 i = 0; i < 1024; i++)
		words[i] = seed * 2654435761u + i;
	return pg;
}

bool
pattern_holds(page *pg, u32 seed)
{
	const u32 *words = static_cast<const u32 *>(page_address(pg));
	for (u32 i = 0; i < 1024; i++)
		if (words[i] != seed * 2654435761u + i)
			return false;
	return true;
}

u8
map_byte_of(u32 entry)
{
	swap_info *si = swap_area_of(entry);
	return si->swap_map[swap_entry_offset(entry)];
}

// What reclaim does once a swap-cache page's write ended and no mapping needs it: the
// page leaves the cache under the tree lock and its cache use goes.
void
reclaim_drop(page *pg)
{
	wait_on_page_writeback(pg);
	lock_page(pg);
	const u32 entry = u32(pg->private_);
	{
		irq_guard tree_lock;
		swap_cache_remove_page(pg);
	}
	swap_slot_free(entry);
	unlock_page(pg);
	put_page(pg);	// the cache's reference
}

// Sends a locked, referenced page to a new slot that one user (an unmapped page table's
// entry) holds: the entry, or 0.
u32
page_out(page *pg)
{
	if (!swap_slot_assign(pg, nullptr))
		return 0;
	const u32 entry = u32(pg->private_);
	if (swap_slot_dup(entry))
		return 0;
	writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_ALL;
	if (swap_page_write(pg, &wbc))
		return 0;
	return entry;
}

page *
page_in(u32 entry)
{
	page *pg = swap_cache_read_async(entry, GFP_KERNEL, nullptr, 0);
	if (pg)
		wait_on_page_locked(pg);
	return pg;
}

} // namespace

KTEST(swap, headers_are_checked_against_the_area_before_use)
{
	static u8 buf[4096];
	const u32 zero_bad[] = {0};
	const u32 beyond[] = {5, 100};
	u32 many[SWAP_HEADER_BAD_PAGES_MAX];
	for (u32 i = 0; i < SWAP_HEADER_BAD_PAGES_MAX; i++)
		many[i] = i + 1;
	struct {
		u32 last_page;
		bool other_order;
		u32 bad_count;
		const u32 *bad;
		u64 area_pages;
		bool file;
		int result;
		u32 size;
	} cases[] = {
		{8191, false, 0, nullptr, 8192, false, 0, 8192},
		{8191, true, 0, nullptr, 8192, false, 0, 8192},		// other byte order
		{8192, false, 0, nullptr, 8192, false, -EINVAL, 0},	// shorter than announced
		{0xffffffff, false, 0, nullptr, 1u << 20, false, 0, 524288},	// truncated
		{524288, false, 0, nullptr, 1u << 20, false, 0, 524288},
		{0xffffffff, false, 0, nullptr, 8192, false, -EINVAL, 0},
		{63, false, 1, zero_bad, 64, false, -EINVAL, 0},	// the header is no bad page
		{63, false, 2, beyond, 64, false, -EINVAL, 0},		// beyond the last page
		{63, false, 2, beyond + 0, 200, true, -EINVAL, 0},	// files list none
		{999, false, SWAP_HEADER_BAD_PAGES_MAX, many, 1000, false, 0, 1000},
		{999, false, SWAP_HEADER_BAD_PAGES_MAX + 1, many, 1000, false, -EINVAL, 0},
		{999, false, 0xffffffff, many, 1000, false, -EINVAL, 0},
		{999, true, 0x10000000, many, 1000, false, -EINVAL, 0},	// huge count, turned
	};
	for (auto &c : cases) {
		header_write(buf, c.last_page, c.other_order, c.bad_count < 1000 ? c.bad_count : 0,
			     c.bad);
		auto *h = reinterpret_cast<swap_header *>(buf);
		if (c.bad_count >= 1000)
			h->nr_bad_pages = c.other_order ? __builtin_bswap32(c.bad_count) : c.bad_count;
		u32 size = 0;
		KTEST_EXPECT_EQ(swap_header_parse(h, c.area_pages, c.file, &size), c.result);
		KTEST_EXPECT_EQ(size, c.size);
	}
	header_write(buf, 8191);
	memcpy(reinterpret_cast<swap_header *>(buf)->magic, "SWAP-SPACE", 10);
	u32 size = 0;
	KTEST_EXPECT_EQ(swap_header_parse(reinterpret_cast<swap_header *>(buf), 8192, false, &size),
			-EINVAL);
	header_write(buf, 8191);
	reinterpret_cast<swap_header *>(buf)->version = 2;
	KTEST_EXPECT_EQ(swap_header_parse(reinterpret_cast<swap_header *>(buf), 8192, false, &size),
			-EINVAL);
}

KTEST(swap, swapon_counts_the_usable_slots_and_swapoff_gives_them_back)
{
	const long total = total_swap_pages, free_before = nr_swap_pages;
	{
		swap_disk_fixture area;
		KTEST_EXPECT_EQ(area.swapon_result, 0L);
		KTEST_EXPECT_EQ(total_swap_pages, total + long(DISK_PAGES - 1));
		KTEST_EXPECT_EQ(nr_swap_pages, free_before + long(DISK_PAGES - 1));
		sysinfo_record info = {};
		swap_totals_fill(&info);
		KTEST_EXPECT_EQ(info.totalswap, (unsigned long)total_swap_pages);
		// The same device again, and flags outside the defined ones.
		KTEST_EXPECT_EQ(sys_swapon(uname(area.node.name), 0), long(-EBUSY));
		KTEST_EXPECT_EQ(sys_swapon(uname(area.node.name), 0x80000), long(-EINVAL));
		fput_deferred_flush();
	}
	KTEST_EXPECT_EQ(total_swap_pages, total);
	KTEST_EXPECT_EQ(nr_swap_pages, free_before);
	// An area with a header larger than the disk, and swapoff of no area.
	swap_disk_fixture larger(DISK_PAGES);
	KTEST_EXPECT_EQ(larger.swapon_result, long(-EINVAL));
	KTEST_EXPECT_EQ(sys_swapoff(uname(larger.node.name)), long(-EINVAL));
	KTEST_EXPECT_EQ(total_swap_pages, total);
}

KTEST(swap, a_page_written_to_its_slot_and_dropped_reads_back_intact)
{
	swap_disk_fixture area;
	KTEST_ASSERT(area.on());
	page *pg = pattern_page(7);
	KTEST_ASSERT(pg);
	lock_page(pg);
	const u32 entry = page_out(pg);
	KTEST_EXPECT(entry != 0);
	if (!entry) {
		unlock_page(pg);
		put_page(pg);
		return;
	}
	KTEST_EXPECT_EQ(area.disk.writes, 1);
	reclaim_drop(pg);
	put_page(pg);	// gone: the slot alone holds the data
	KTEST_EXPECT_EQ(map_byte_of(entry), u8(1));
	KTEST_EXPECT(swap_cache_lookup(entry) == nullptr);

	page *back = page_in(entry);
	KTEST_EXPECT(back && page_flag_test(back, PG_uptodate) && pattern_holds(back, 7));
	KTEST_EXPECT(swap_cache_lookup(entry) == back);
	put_page(back);	// the lookup's
	// The last user goes: the slot and its cache page with it.
	swap_slot_release_cached(entry);
	KTEST_EXPECT_EQ(map_byte_of(entry), u8(0));
	KTEST_EXPECT(!page_flag_test(back, PG_swapcache));
	put_page(back);
}

KTEST(swap, use_counts_continue_past_the_map_byte_and_come_back_to_zero)
{
	swap_disk_fixture area;
	KTEST_ASSERT(area.on());
	const u32 entry = swap_slot_alloc();
	KTEST_EXPECT(entry != 0);
	KTEST_EXPECT_EQ(swap_cache_claim(entry), -EEXIST);
	constexpr int uses = 62 + 127 * 2 + 5;	// through two continuation pages
	bool all = true;
	for (int i = 0; i < uses; i++)
		all = all && swap_slot_dup(entry) == 0;
	KTEST_EXPECT(all);
	KTEST_EXPECT(map_byte_of(entry) & SWAP_COUNT_CONTINUED);
	KTEST_EXPECT(swap_area_of(entry)->flags & SWP_COUNT_CONT);
	for (int i = 0; i < uses; i++)
		swap_slot_release_cached(entry);
	KTEST_EXPECT_EQ(map_byte_of(entry), SWAP_CACHE_FLAG);
	swap_cache_slot_free(entry);
	KTEST_EXPECT_EQ(map_byte_of(entry), u8(0));
	// Bad entries are refused without touching any map.
	KTEST_EXPECT_EQ(swap_slot_dup(swap_entry_make(31, 1)), -EINVAL);
	KTEST_EXPECT_EQ(swap_slot_dup(entry | 0x1ffff), -EINVAL);
	KTEST_EXPECT_EQ(swap_slot_dup(entry), -ENOENT);
}

namespace {

void
writes_fail(block_queue *, bio *b)
{
	bio_endio(b, bio_data_dir_write(b) ? -EIO : 0);
}

// A driver's own page operation that takes the write and then reports it failed.
int
page_writes_fail(bdev *, u64, page *pg, int rw)
{
	if (!(rw & WRITE))
		return -EOPNOTSUPP;
	page_endio(pg, 1, -EIO);
	return 0;
}

const block_driver_operations page_write_failing_ops = {.rw_page = page_writes_fail};

} // namespace

namespace {

// One failed write on a fresh area, through a bio or through the driver's page operation.
void
failed_write_case(ktest_result *ktest_self, bool driver_page_op)
{
	swap_disk_fixture area;
	KTEST_EXPECT(area.on());
	if (!area.on())
		return;
	if (driver_page_op)
		area.disk.disk->fops = &page_write_failing_ops;
	else
		blk_queue_make_request(area.disk.queue, writes_fail);
	page *pg = pattern_page(11);
	lock_page(pg);
	const u32 entry = page_out(pg);
	KTEST_EXPECT(entry != 0);
	wait_on_page_writeback(pg);
	KTEST_EXPECT(page_flag_test(pg, PG_dirty) && page_flag_test(pg, PG_error));
	KTEST_EXPECT(page_flag_test(pg, PG_swapcache) && pattern_holds(pg, 11));
	KTEST_EXPECT_EQ(swap_area_of(entry)->write_errors, 1ul);
	// Still the slot's page: a fault finds it in the cache, not on the disk.
	KTEST_EXPECT(swap_cache_lookup(entry) == pg);
	put_page(pg);
	swap_slot_release_cached(entry);
	KTEST_EXPECT_EQ(map_byte_of(entry), u8(0));
	put_page(pg);
	area.disk.disk->fops = &ram_disk_fixture::ram_disk_ops;
}

} // namespace

KTEST(swap, a_failed_write_keeps_the_page_dirty_in_memory_and_counts_the_error)
{
	failed_write_case(ktest_self, false);
	failed_write_case(ktest_self, true);
}

KTEST(swap, tmpfs_pages_go_to_swap_and_come_back_on_read_and_at_swapoff)
{
	swap_disk_fixture area;
	KTEST_ASSERT(area.on());
	file *f = shmem_file_setup("swapped", 0, SHMEM_NORESERVE);
	KTEST_ASSERT(!IS_ERR(f));
	static char text[4096];
	for (u32 page_index = 0; page_index < 2; page_index++) {
		memset(text, 'a' + int(page_index), sizeof text);
		s64 pos = s64(page_index) * 4096;
		KTEST_EXPECT_EQ(__kernel_write(f, text, sizeof text, &pos), ssize_t(sizeof text));
	}
	const long used_before = total_swap_pages - nr_swap_pages;
	for (u32 page_index = 0; page_index < 2; page_index++) {
		page *pg = find_lock_page(f->mapping, page_index);
		writeback_control wbc = {};
		wbc.mode = WBC_FOR_RECLAIM;
		wbc.sync_mode = WB_SYNC_ALL;
		KTEST_EXPECT_EQ(f->mapping->a_ops->writepage(pg, &wbc), 0);
		KTEST_EXPECT(page_flag_test(pg, PG_swapcache) && pg->mapping == nullptr);
		KTEST_EXPECT_EQ(swap_area_of(u32(pg->private_))->swap_map[swap_entry_offset(
					u32(pg->private_))], u8(SWAP_MAP_TMPFS | SWAP_CACHE_FLAG));
		reclaim_drop(pg);
		put_page(pg);
	}
	KTEST_EXPECT_EQ(f->mapping->nrpages, 0ul);
	KTEST_EXPECT_EQ(total_swap_pages - nr_swap_pages, used_before + 2);
	// Page 0 comes back through a lookup, page 1 through swapoff.
	auto page_text_is = [&](unsigned long index, char c) {
		page *pg = shmem_read_mapping_page_gfp(f->mapping, index, GFP_KERNEL);
		if (IS_ERR(pg))
			return false;
		const char *bytes = static_cast<const char *>(page_address(pg));
		const bool same = bytes[0] == c && bytes[4095] == c;
		put_page(pg);
		return same;
	};
	KTEST_EXPECT(page_text_is(0, 'a'));
	KTEST_EXPECT_EQ(sys_swapoff(uname(area.node.name)), 0L);
	fput_deferred_flush();
	area.swapon_result = -EINVAL;
	KTEST_EXPECT_EQ(f->mapping->nrpages, 2ul);
	KTEST_EXPECT_EQ(f->mapping->nrshadows, 0ul);
	KTEST_EXPECT(page_text_is(1, 'b'));
	fput(f);
}

// SHM_LOCK's tmpfs half: a locked file's size is charged to the locking user and reclaim
// can neither write its pages to swap nor keep them on an evictable list; unlocking gives
// the charge back, and the rescan lets the set-aside page go to swap again.
KTEST(swap, a_locked_tmpfs_file_keeps_its_pages_out_of_swap_until_unlocked)
{
	swap_disk_fixture area;
	KTEST_ASSERT(area.on());
	file *f = shmem_file_setup("locked", 4096, SHMEM_NORESERVE);
	KTEST_ASSERT(!IS_ERR(f));
	static char text[4096];
	memset(text, 'l', sizeof text);
	s64 pos = 0;
	KTEST_EXPECT_EQ(__kernel_write(f, text, sizeof text, &pos), ssize_t(sizeof text));
	uid_account *user = current_cred()->account;
	const unsigned long charged = user->locked_shm;
	KTEST_EXPECT_EQ(shmem_set_memory_lock(f, true, user), 0);
	KTEST_EXPECT_EQ(shmem_set_memory_lock(f, true, user), 0);	// once is enough
	KTEST_EXPECT_EQ(user->locked_shm, charged + 1);

	page *pg = find_lock_page(f->mapping, 0);
	KTEST_ASSERT(pg);
	writeback_control wbc = {};
	wbc.mode = WBC_FOR_RECLAIM;
	wbc.sync_mode = WB_SYNC_ALL;
	KTEST_EXPECT_EQ(f->mapping->a_ops->writepage(pg, &wbc), AOP_WRITEPAGE_ACTIVATE);
	KTEST_EXPECT(pg->mapping == f->mapping && page_flag_test(pg, PG_dirty));
	// Reclaim's put-back sets the page aside.
	lru_pending_flush_local();
	KTEST_EXPECT_EQ(lru_isolate_page(pg), 0);
	lru_putback_page(pg);
	KTEST_EXPECT(page_flag_test(pg, PG_unevictable));

	KTEST_EXPECT_EQ(shmem_set_memory_lock(f, false, user), 0);
	KTEST_EXPECT_EQ(user->locked_shm, charged);
	shmem_mapping_rescan_evictable(f->mapping);
	KTEST_EXPECT(!page_flag_test(pg, PG_unevictable) && page_flag_test(pg, PG_lru));
	KTEST_EXPECT_EQ(f->mapping->a_ops->writepage(pg, &wbc), 0);
	KTEST_EXPECT(page_flag_test(pg, PG_swapcache) && pg->mapping == nullptr);
	reclaim_drop(pg);
	put_page(pg);
	fput(f);
}

namespace {

// Whether every cluster's word agrees with the map: a used cluster counts its used slots
// (those past the area's end included), a cluster with none is marked free.
bool
clusters_agree(const swap_info *si)
{
	for (u32 c = 0; c < si->cluster_count; c++) {
		u32 used = 0;
		for (u32 o = c * SWAP_CLUSTER_SLOTS; o < (c + 1) * SWAP_CLUSTER_SLOTS; o++)
			used += o >= si->max || si->swap_map[o] != 0;
		const u32 word = si->cluster_info[c];
		const bool marked_free = (word >> 24) & 1;
		if (used ? (marked_free || (word & 0xffffff) != used) : !marked_free)
			return false;
	}
	return true;
}

} // namespace

KTEST(swap, areas_without_seek_penalty_fill_one_cluster_after_another)
{
	// Four clusters: the header's, a free one, one with a bad page, one partly past the end.
	// Only the free one can be the processor's cluster.
	constexpr u32 pages = 800;
	ram_disk_fixture disk("ktestswapss", pages * 4096);
	bdev_node_fixture node("/ktest-swap-ss", disk.devt());
	KTEST_ASSERT(node.ready());
	disk.queue->flags |= QUEUE_NONROT;
	const u32 bad[] = {600};
	header_write(disk.ram, pages - 1, false, 1, bad);
	KTEST_EXPECT_EQ(sys_swapon(uname(node.name), 0), 0L);
	fput_deferred_flush();
	static u32 entries[400];
	for (u32 &e : entries)
		e = swap_slot_alloc();
	swap_info *si = swap_area_of(entries[0]);
	KTEST_EXPECT(si && (si->flags & SWP_NONROTATIONAL) && si->cluster_count == 4);
	if (!si || !si->cluster_info) {
		(void)sys_swapoff(uname(node.name));
		fput_deferred_flush();
		return;
	}
	// The free cluster gives its 256 slots in order before any other slot is taken.
	bool in_order = true, distinct = true;
	for (u32 i = 0; i < 256; i++)
		in_order = in_order && swap_entry_offset(entries[i]) == 256 + i;
	for (u32 i = 256; i < 400; i++)
		distinct = distinct && entries[i] && swap_entry_offset(entries[i]) / 256 != 1;
	KTEST_EXPECT(in_order);
	KTEST_EXPECT(distinct);
	KTEST_EXPECT(clusters_agree(si));
	for (u32 e : entries)
		swap_cache_slot_free(e);
	KTEST_EXPECT(clusters_agree(si));
	KTEST_EXPECT_EQ(si->in_use, 0u);
	KTEST_EXPECT_EQ(sys_swapoff(uname(node.name)), 0L);
	fput_deferred_flush();
}

} // namespace kernel
