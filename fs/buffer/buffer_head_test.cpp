// The buffer cache on a RAM disk that counts its bios: reads come from the disk once and
// then from the cache, a page changes its buffer size when asked for another one, blocks
// past the end stay unmapped, bad sizes are refused, and dirty buffers reach the disk only
// when written.
#include <kernel/block/bio.h>
#include <kernel/block/block_device.h>
#include <kernel/block/buffer_head.h>
#include <kernel/ktest.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <ktest/block_dev_test_fixture.h>
#include <ktest/fs_test_fixture.h>

namespace kernel {

namespace {

bool
bytes_match(const ram_disk_fixture &disk, const char *data, u32 pos, u32 count)
{
	for (u32 i = 0; i < count; i++)
		if (u8(data[i]) != disk.expected(pos + i))
			return false;
	return true;
}

} // namespace

KTEST(buffer_head, bread_reads_the_disk_once_then_hits_the_cache)
{
	ram_disk_fixture disk("ktestbh0", 64 * 1024);
	KTEST_EXPECT(disk.ready());
	bdev *bd = disk.open();
	KTEST_ASSERT(bd);
	KTEST_EXPECT_EQ(set_blocksize(bd, 1024), 0);
	disk.reset_counts();
	buffer_head *bh = __bread_gfp(bd, 5, 1024, 0);
	KTEST_EXPECT(bh && buffer_uptodate(bh) && bh->blocknr == 5 && bh->size == 1024);
	KTEST_EXPECT(bh && bytes_match(disk, bh->data, 5 * 1024, 1024));
	KTEST_EXPECT_EQ(disk.reads, 1);
	KTEST_EXPECT_EQ(disk.last_sector, 10u);
	brelse(bh);
	buffer_head *again = __bread_gfp(bd, 5, 1024, 0);
	KTEST_EXPECT(again == bh);
	KTEST_EXPECT_EQ(disk.reads, 1);
	// A neighbour in the same page is a buffer of its own, read on its own.
	buffer_head *next = __bread_gfp(bd, 6, 1024, 0);
	KTEST_EXPECT(next && next->page == bh->page && bytes_match(disk, next->data, 6 * 1024, 1024));
	KTEST_EXPECT_EQ(disk.reads, 2);
	brelse(next);
	brelse(again);
	blkdev_put(bd, BDEV_MODE_READ | BDEV_MODE_WRITE);
}

KTEST(buffer_head, the_lookup_cache_keeps_the_sixteen_latest_blocks)
{
	ram_disk_fixture disk("ktestbh7", 64 * 1024);
	bdev *bd = disk.open();
	KTEST_ASSERT(bd);
	KTEST_EXPECT_EQ(set_blocksize(bd, 1024), 0);
	invalidate_bh_lrus();
	buffer_head *blocks[17];
	for (u64 i = 0; i < 17; i++) {
		blocks[i] = __bread_gfp(bd, i, 1024, 0);
		brelse(blocks[i]);
	}
	// The cache holds one reference on each of the last sixteen; the first was pushed out.
	KTEST_EXPECT_EQ(atomic_read(&blocks[0]->count), 0);
	KTEST_EXPECT_EQ(atomic_read(&blocks[1]->count), 1);
	KTEST_EXPECT_EQ(atomic_read(&blocks[16]->count), 1);
	// A hit moves the buffer to the front without another reference of the cache's.
	buffer_head *again = __find_get_block(bd, 5, 1024);
	KTEST_EXPECT(again == blocks[5] && atomic_read(&again->count) == 2);
	brelse(again);
	// The next newcomer pushes out block 1, the oldest entry now.
	brelse(__bread_gfp(bd, 17, 1024, 0));
	KTEST_EXPECT_EQ(atomic_read(&blocks[1]->count), 0);
	KTEST_EXPECT_EQ(atomic_read(&blocks[5]->count), 1);
	invalidate_bh_lrus();
	KTEST_EXPECT_EQ(atomic_read(&blocks[5]->count), 0);
	blkdev_put(bd, BDEV_MODE_READ | BDEV_MODE_WRITE);
}

KTEST(buffer_head, getblk_of_another_size_rebuilds_the_page_buffers)
{
	ram_disk_fixture disk("ktestbh1", 64 * 1024);
	bdev *bd = disk.open();
	KTEST_ASSERT(bd);
	buffer_head *small = __bread_gfp(bd, 1, 1024, 0);
	KTEST_EXPECT(small && small->size == 1024 && small->this_page != small);
	page *pg = small ? small->page : nullptr;
	brelse(small);
	buffer_head *whole = __bread_gfp(bd, 0, 4096, 0);
	KTEST_EXPECT(whole && whole->size == 4096 && whole->page == pg);
	KTEST_EXPECT(whole && whole->this_page == whole);
	KTEST_EXPECT(whole && page_buffers(whole->page) == whole);
	KTEST_EXPECT(whole && bytes_match(disk, whole->data, 0, 4096));
	brelse(whole);
	blkdev_put(bd, BDEV_MODE_READ | BDEV_MODE_WRITE);
}

KTEST(buffer_head, blocks_past_the_device_end_stay_unmapped)
{
	ram_disk_fixture disk("ktestbh2", 10 * 1024);
	bdev *bd = disk.open();
	KTEST_ASSERT(bd);
	KTEST_EXPECT_EQ(set_blocksize(bd, 1024), 0);
	buffer_head *last = __getblk_gfp(bd, 9, 1024, 0);
	KTEST_EXPECT(last && buffer_mapped(last));
	KTEST_EXPECT(!__getblk_gfp(bd, 10, 1024, 0));
	if (last) {
		// The page of blocks 8 to 11 carries all four; 10 and 11 lie past the end.
		buffer_head *b8 = page_buffers(last->page);
		KTEST_EXPECT_EQ(b8->blocknr, 8u);
		buffer_head *b10 = b8->this_page->this_page;
		KTEST_EXPECT(b10->blocknr == 10 && !buffer_mapped(b10));
		KTEST_EXPECT(!buffer_mapped(b10->this_page));
	}
	brelse(last);
	blkdev_put(bd, BDEV_MODE_READ | BDEV_MODE_WRITE);
}

KTEST(buffer_head, getblk_refuses_sizes_the_device_cannot_take)
{
	ram_disk_fixture disk("ktestbh3", 64 * 1024, 1, 2048);
	bdev *bd = disk.open();
	KTEST_ASSERT(bd);
	const unsigned sizes[] = {256, 8192, 1024};
	for (unsigned size : sizes) {
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT(!__getblk_gfp(bd, 0, size, 0));
		KTEST_EXPECT(ktest_logged_since(mark, "getblk(): invalid block size"));
		KTEST_EXPECT(ktest_logged_since(mark, "logical block size: 2048"));
	}
	buffer_head *ok = __getblk_gfp(bd, 0, 2048, 0);
	KTEST_EXPECT(ok && ok->size == 2048);
	brelse(ok);
	blkdev_put(bd, BDEV_MODE_READ | BDEV_MODE_WRITE);
}

KTEST(buffer_head, dirty_buffers_reach_the_disk_only_when_written)
{
	ram_disk_fixture disk("ktestbh4", 64 * 1024);
	bdev *bd = disk.open();
	KTEST_ASSERT(bd);
	KTEST_EXPECT_EQ(set_blocksize(bd, 1024), 0);
	buffer_head *bh = __bread_gfp(bd, 3, 1024, 0);
	KTEST_ASSERT(bh);
	disk.reset_counts();
	memset(bh->data, 0xab, 1024);
	mark_buffer_dirty(bh);
	KTEST_EXPECT(buffer_dirty(bh) && page_flag_test(bh->page, PG_dirty));
	KTEST_EXPECT_EQ(disk.writes, 0);
	KTEST_EXPECT_EQ(disk.ram[3 * 1024], disk.expected(3 * 1024));

	// Nothing to do for a clean buffer or an up-to-date one.
	buffer_head *other = __bread_gfp(bd, 4, 1024, 0);
	KTEST_EXPECT(other);
	if (other) {
		const int reads = disk.reads;
		buffer_head *list[] = {other};
		ll_rw_block(WRITE, 1, list);
		ll_rw_block(READ, 1, list);
		KTEST_EXPECT(!buffer_locked(other));
		KTEST_EXPECT_EQ(disk.writes, 0);
		KTEST_EXPECT_EQ(disk.reads, reads);
		brelse(other);
	}

	KTEST_EXPECT_EQ(sync_dirty_buffer(bh), 0);
	KTEST_EXPECT_EQ(disk.writes, 1);
	KTEST_EXPECT(!buffer_dirty(bh));
	KTEST_EXPECT_EQ(disk.ram[3 * 1024], 0xab);
	KTEST_EXPECT_EQ(disk.ram[4 * 1024 - 1], 0xab);
	KTEST_EXPECT_EQ(disk.ram[4 * 1024], disk.expected(4 * 1024));
	KTEST_EXPECT_EQ(sync_dirty_buffer(bh), 0);
	KTEST_EXPECT_EQ(disk.writes, 1);
	brelse(bh);
	blkdev_put(bd, BDEV_MODE_READ | BDEV_MODE_WRITE);
}

KTEST(buffer_head, freeing_and_invalidating_page_buffers)
{
	ram_disk_fixture disk("ktestbh5", 64 * 1024);
	bdev *bd = disk.open();
	KTEST_ASSERT(bd);
	KTEST_EXPECT_EQ(set_blocksize(bd, 1024), 0);
	buffer_head *bh = __bread_gfp(bd, 8, 1024, 0);
	KTEST_ASSERT(bh);
	page *pg = bh->page;
	get_page(pg);
	mark_buffer_dirty(bh);
	brelse(bh);
	invalidate_bh_lrus();
	lock_page(pg);
	// A dirty buffer keeps the ring; a partial invalidation keeps the buffer before it.
	KTEST_EXPECT_EQ(try_to_free_buffers(pg), 0);
	block_invalidatepage(pg, 1024, 3072);
	KTEST_EXPECT(page_has_buffers(pg));
	buffer_head *head = page_buffers(pg);
	KTEST_EXPECT(buffer_mapped(head) && buffer_dirty(head));
	KTEST_EXPECT(!buffer_mapped(head->this_page) && !buffer_dirty(head->this_page));
	clear_buffer_dirty(head);
	bh_set(head, BH_write_eio);
	KTEST_EXPECT_EQ(try_to_free_buffers(pg), 1);
	KTEST_EXPECT(!page_has_buffers(pg));
	auto *mapping = static_cast<address_space *>(pg->mapping);
	KTEST_EXPECT_EQ(mapping_errors_take(mapping), -EIO);
	unlock_page(pg);
	put_page(pg);
	blkdev_put(bd, BDEV_MODE_READ | BDEV_MODE_WRITE);
}

KTEST(buffer_head, an_inode_sync_writes_its_associated_buffers)
{
	ram_disk_fixture disk("ktestbh6", 64 * 1024);
	ramfs_mount_fixture fs;
	bdev *bd = disk.open();
	inode *node = fs.sb ? ramfs_inode_create_for_test(fs.sb) : nullptr;
	KTEST_ASSERT(bd && node);
	KTEST_EXPECT_EQ(set_blocksize(bd, 1024), 0);
	buffer_head *bh = __bread_gfp(bd, 7, 1024, 0);
	KTEST_EXPECT(bh);
	if (bh) {
		disk.reset_counts();
		memset(bh->data, 0x11, 1024);
		mark_buffer_dirty_inode(bh, node);
		KTEST_EXPECT(inode_assoc_buffers_present(node) && bh->assoc_map == node->mapping);
		// A dirty buffer keeps its place on the list.
		KTEST_EXPECT_EQ(inode_assoc_buffers_drop(node), 0);
		KTEST_EXPECT_EQ(disk.writes, 0);
		KTEST_EXPECT_EQ(sync_mapping_buffers(node->mapping), 0);
		KTEST_EXPECT_EQ(disk.writes, 1);
		KTEST_EXPECT(disk.ram[7 * 1024] == 0x11 && !buffer_dirty(bh));
		KTEST_EXPECT(!inode_assoc_buffers_present(node) && !bh->assoc_map);
		brelse(bh);
	}
	iput(node);
	blkdev_put(bd, BDEV_MODE_READ | BDEV_MODE_WRITE);
}

KTEST(buffer_head, bdflush_warns_five_times_then_keeps_quiet)
{
	// Other callers may have used some of the five warnings already: the warned calls come
	// first, and the sixth of these calls is at least the sixth of the system's lifetime.
	bool quiet_seen = false;
	for (int call = 1; call <= 6; call++) {
		const u32 mark = ktest_log_mark();
		KTEST_EXPECT_EQ(sys_bdflush(0, 0), 0);
		const bool warned = ktest_logged_since(mark, "used the obsolete bdflush system call") &&
				    ktest_logged_since(mark, "Fix your initscripts?");
		if ((warned && quiet_seen) || (warned && call == 6))
			ktest_fail(ktest_self, __FILE__, __LINE__, "call %d warned", call);
		quiet_seen |= !warned;
	}
}

} // namespace kernel
