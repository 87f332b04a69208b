// Block devices on a RAM disk: exclusive claims of disks and partitions, the soft block
// size, the device-node file (reads bounded by the device size, writes kept in the cache
// until fsync), path lookup of device nodes, and the freeze count.
#include <kernel/block/bio.h>
#include <kernel/block/block_device.h>
#include <kernel/block/buffer_head.h>
#include <lib/err.h>
#include <kernel/file/file.h>
#include <kernel/block/genhd.h>
#include <kernel/ktest.h>
#include <kernel/file/read_write.h>
#include <kernel/fs/mount.h>
#include <kernel/file/open.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/sched/pid.h>
#include <kernel/fs/super.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/time/time.h>
#include <kernel/time/timer.h>
#include <kernel/workqueue/work_queue.h>
#include <kernel/sync.h>
#include <ktest/block_dev_test_fixture.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

constexpr u32 RW = BDEV_MODE_READ | BDEV_MODE_WRITE;
constexpr u32 RW_EXCL = RW | BDEV_MODE_EXCL;

int
open_result(u32 dev, u32 mode, void *holder, bdev **out)
{
	bdev *bd = blkdev_get_by_dev(dev, mode, holder);
	if (IS_ERR(bd))
		return int(PTR_ERR(bd));
	*out = bd;
	return 0;
}

ssize_t
read_at(file *f, void *buf, size_t count, s64 pos)
{
	return vfs_read(f, user_ptr<char>(reinterpret_cast<uintptr_t>(buf)), count, &pos);
}

ssize_t
write_at(file *f, const void *buf, size_t count, s64 pos)
{
	return vfs_write(f, user_ptr<const char>(reinterpret_cast<uintptr_t>(buf)), count, &pos);
}

// Writes text to /proc/sys/vm/drop_caches through a proc mount of the case's own: the
// write's result.
long
drop_caches_write(const char *text)
{
	fs_type *type = get_fs_type("proc");
	if (!type)
		return -ENODEV;
	vfsmount *m = kern_mount_data(type, &init_pid_ns);
	put_filesystem(type);
	if (IS_ERR(m))
		return PTR_ERR(m);
	file *f = file_open_root(m->root, m, "sys/vm/drop_caches", O_WRONLY, 0);
	long ret = PTR_ERR(f);
	if (!IS_ERR(f)) {
		size_t len = 0;
		while (text[len])
			len++;
		ret = write_at(f, text, len, 0);
		bdev_test_close(f);
	}
	kern_unmount(m);
	return ret;
}

} // namespace

KTEST(block_dev, exclusive_claims_conflict_between_holders)
{
	ram_disk_fixture disk("ktestbd0", 64 * 1024, 4);
	KTEST_ASSERT(disk.ready());
	{
		bdev *whole = bdget_disk(disk.disk, 0);
		mutex_lock(&whole->open_mutex);
		KTEST_EXPECT(!IS_ERR(part_add(disk.disk, 1, 8, 64, 0, nullptr)));
		mutex_unlock(&whole->open_mutex);
		bdput(whole);
	}
	char a, b;
	bdev *part_a = nullptr, *part_a2 = nullptr, *part_b = nullptr, *whole_b = nullptr;
	struct {
		u32 dev;
		u32 mode;
		void *holder;
		bdev **out;
		int expected;
	} steps[] = {
		{disk.devt(1), RW_EXCL, &a, &part_a, 0},
		{disk.devt(1), RW_EXCL, &b, &part_b, -EBUSY},
		{disk.devt(1), RW_EXCL, &a, &part_a2, 0},	// the same holder again
		{disk.devt(0), RW_EXCL, &b, &whole_b, -EBUSY},	// a partition of it is held
		{disk.devt(0), RW, &b, &whole_b, 0},		// not exclusive: allowed
	};
	for (auto &step : steps)
		KTEST_EXPECT_EQ(open_result(step.dev, step.mode, step.holder, step.out), step.expected);
	KTEST_EXPECT(part_a && part_a == part_a2 && part_a->holder_count == 2);
	if (part_a) {
		KTEST_EXPECT_EQ(bdev_size(part_a), s64(64 * 512));
		blkdev_put(part_a, RW_EXCL);
		blkdev_put(part_a2, RW_EXCL);
	}
	if (whole_b)
		blkdev_put(whole_b, RW);
	// Every claim released: another holder may have the whole disk now.
	bdev *whole = nullptr;
	KTEST_EXPECT_EQ(open_result(disk.devt(0), RW_EXCL, &b, &whole), 0);
	if (whole) {
		KTEST_EXPECT(whole->holder == &b);
		blkdev_put(whole, RW_EXCL);
		KTEST_EXPECT(!whole->holder && !whole->openers);
	}
}

KTEST(block_dev, block_sizes_are_powers_of_two_from_the_logical_size_to_a_page)
{
	ram_disk_fixture disk("ktestbd1", 64 * 1024, 1, 1024);
	bdev *bd = disk.open();
	KTEST_ASSERT(bd);
	// The first open picks the largest power of two up to a page dividing the size.
	KTEST_EXPECT_EQ(bd->block_size, 4096u);
	const struct {
		int size;
		int expected;
	} cases[] = {{3000, -EINVAL}, {256, -EINVAL}, {1536, -EINVAL}, {8192, -EINVAL},
		     {512, -EINVAL}, {1024, 0}, {2048, 0}, {4096, 0}};
	for (auto c : cases)
		KTEST_EXPECT_EQ(set_blocksize(bd, c.size), c.expected);
	KTEST_EXPECT_EQ(bd->block_size, 4096u);
	KTEST_EXPECT_EQ(bd->inode->blkbits, 12u);
	blkdev_put(bd, RW);

	ram_disk_fixture odd("ktestbd2", 3 * 512);
	bdev *small = odd.open();
	KTEST_EXPECT(small && small->block_size == 512);
	if (small)
		blkdev_put(small, RW);
}

KTEST(block_dev, device_file_reads_stop_at_the_device_end)
{
	ram_disk_fixture disk("ktestbd3", 3 * 512);
	bdev_node_fixture node("/ktest-bdev", disk.devt());
	KTEST_ASSERT(node.ready());
	file *f = filp_open(node.name, O_RDONLY, 0);
	KTEST_ASSERT(!IS_ERR(f));
	char buf[2048];
	KTEST_EXPECT_EQ(read_at(f, buf, 200, 3 * 512), 0);
	KTEST_EXPECT_EQ(read_at(f, buf, 200, 4096), 0);
	KTEST_EXPECT_EQ(read_at(f, buf, 200, 3 * 512 - 100), 100);
	KTEST_EXPECT(u8(buf[99]) == disk.expected(3 * 512 - 1));
	// With 1024-byte blocks the last one sticks out of the device: its bio is cut at
	// the end.
	bdev *bd = I_BDEV(f->mapping->host);
	KTEST_EXPECT_EQ(set_blocksize(bd, 1024), 0);
	disk.reset_counts();
	KTEST_EXPECT_EQ(read_at(f, buf, sizeof buf, 0), 3 * 512);
	KTEST_EXPECT_EQ(disk.last_size, 512u);
	bool same = true;
	for (u32 i = 0; i < 3 * 512; i++)
		same = same && u8(buf[i]) == disk.expected(i);
	KTEST_EXPECT(same);
	bdev_test_close(f);
}

KTEST(block_dev, device_file_writes_reach_the_disk_on_fsync)
{
	ram_disk_fixture disk("ktestbd4", 64 * 1024);
	bdev_node_fixture node("/ktest-bdev", disk.devt());
	file *f = node.ready() ? filp_open(node.name, O_RDWR, 0) : ERR_PTR<file>(-ENOENT);
	KTEST_ASSERT(!IS_ERR(f));
	char data[100];
	memset(data, 0x5a, sizeof data);
	disk.reset_counts();
	KTEST_EXPECT_EQ(write_at(f, data, sizeof data, 5000), 100);
	KTEST_EXPECT_EQ(disk.writes, 0);
	KTEST_EXPECT_EQ(disk.ram[5000], disk.expected(5000));
	KTEST_EXPECT_EQ(write_at(f, data, sizeof data, 64 * 1024), -ENOSPC);
	KTEST_EXPECT_EQ(vfs_fsync(f, 0), 0);
	KTEST_EXPECT(disk.writes >= 1);
	KTEST_EXPECT(disk.ram[5000] == 0x5a && disk.ram[5099] == 0x5a);
	KTEST_EXPECT_EQ(disk.ram[5100], disk.expected(5100));
	KTEST_EXPECT_EQ(disk.ram[4999], disk.expected(4999));
	bdev_test_close(f);
}

KTEST(block_dev, lookup_bdev_finds_device_nodes_only)
{
	ram_disk_fixture disk("ktestbd5", 64 * 1024);
	bdev_node_fixture node("/ktest-bdev", disk.devt());
	KTEST_EXPECT(node.ready());
	(void)sys_mknod(uname("/ktest-regular"), S_IFREG | 0644, 0);
	KTEST_EXPECT_EQ(PTR_ERR(lookup_bdev("")), -EINVAL);
	KTEST_EXPECT_EQ(PTR_ERR(lookup_bdev("/ktest-regular")), -ENOTBLK);
	KTEST_EXPECT_EQ(PTR_ERR(lookup_bdev("/ktest-missing")), -ENOENT);
	bdev *bd = lookup_bdev(node.name);
	KTEST_EXPECT(!IS_ERR(bd) && bd->dev == disk.devt());
	if (!IS_ERR(bd))
		bdput(bd);
	(void)sys_unlink(uname("/ktest-regular"));
}

KTEST(block_dev, freezes_nest_and_an_unfrozen_thaw_fails)
{
	ram_disk_fixture disk("ktestbd6", 64 * 1024);
	bdev *bd = disk.open();
	KTEST_ASSERT(bd);
	KTEST_EXPECT(!freeze_bdev(bd));
	KTEST_EXPECT(!freeze_bdev(bd));
	KTEST_EXPECT_EQ(bd->freeze_count, 2);
	KTEST_EXPECT_EQ(thaw_bdev(bd, nullptr), 0);
	KTEST_EXPECT_EQ(thaw_bdev(bd, nullptr), 0);
	KTEST_EXPECT(thaw_bdev(bd, nullptr) < 0);
	KTEST_EXPECT_EQ(bd->freeze_count, 0);
	blkdev_put(bd, RW);
}

KTEST(block_dev, drop_caches_drops_clean_device_pages_and_reports_each_write)
{
	ram_disk_fixture disk("ktestbd7", 64 * 1024);
	bdev_node_fixture node("/ktest-bdev", disk.devt());
	file *f = node.ready() ? filp_open(node.name, O_RDONLY, 0) : ERR_PTR<file>(-ENOENT);
	KTEST_ASSERT(!IS_ERR(f));
	char buf[4096];
	KTEST_EXPECT_EQ(read_at(f, buf, sizeof buf, 8192), long(sizeof buf));
	address_space *mapping = f->mapping;
	page *pg = find_get_page(mapping, 2);
	KTEST_EXPECT(pg);
	if (pg)
		put_page(pg);

	u32 mark = ktest_log_mark();
	KTEST_EXPECT_EQ(drop_caches_write("1"), 1);
	KTEST_EXPECT(!find_get_page(mapping, 2));
	KTEST_EXPECT(ktest_logged_since(mark, "drop_caches: 1"));
	const char *refused[] = {"0", "5"};
	for (const char *value : refused)
		KTEST_EXPECT_EQ(drop_caches_write(value), -EINVAL);
	// 4 is reported once more and silences every later write.
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(drop_caches_write("4"), 1);
	KTEST_EXPECT(ktest_logged_since(mark, "drop_caches: 4"));
	mark = ktest_log_mark();
	KTEST_EXPECT_EQ(drop_caches_write("3"), 1);
	KTEST_EXPECT(!ktest_logged_since(mark, "drop_caches:"));
	bdev_test_close(f);
}

namespace {

bool
page_is_cached(address_space *mapping, unsigned long index)
{
	page *pg = find_get_page(mapping, index);
	if (pg)
		put_page(pg);
	return pg != nullptr;
}

} // namespace

KTEST(block_dev, dirty_device_pages_reach_the_disk_by_sync_and_by_the_flusher)
{
	ram_disk_fixture disk("ktestbd8", 64 * 1024);
	bdev_node_fixture node("/ktest-bdev", disk.devt());
	file *f = node.ready() ? filp_open(node.name, O_RDWR, 0) : ERR_PTR<file>(-ENOENT);
	KTEST_ASSERT(!IS_ERR(f));
	char data[64];
	memset(data, 0x3c, sizeof data);
	disk.reset_counts();
	KTEST_EXPECT_EQ(write_at(f, data, sizeof data, 10000), long(sizeof data));
	KTEST_EXPECT(page_is_cached(f->mapping, 10000 / 4096));	// a buffered write
	KTEST_EXPECT_EQ(sys_sync(), 0);
	KTEST_EXPECT(disk.writes >= 1 && disk.ram[10000] == 0x3c);
	// sync also woke the device's flusher without waiting for it; a run of it still to
	// come would write the page below at once. Let it end first.
	(void)flush_delayed_work(&disk.queue->backing_info.wb.dwork);

	// Left alone, a dirty page is written by the device's flusher, which looks at its dirty
	// inodes every 5 s (a device without a writeout history is over its share of the
	// background threshold at once, so the flusher may start as soon as the writer sleeps:
	// the write itself only dirties the cache).
	disk.reset_counts();
	memset(data, 0x4d, sizeof data);
	KTEST_EXPECT_EQ(write_at(f, data, sizeof data, 20000), long(sizeof data));
	KTEST_EXPECT(page_is_cached(f->mapping, 20000 / 4096));
	msleep(10000);
	KTEST_EXPECT(disk.writes >= 1 && disk.ram[20000] == 0x4d);
	bdev_test_close(f);
}

} // namespace kernel
