// Partitions on RAM fixture disks: names, slot and range errors, the alignment figures, the
// sysfs files of a partition and of its disk, lookups by sector and the iterator, sectors
// read through the page cache, and the walk of a disk without a known table.
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/locking/rcupdate.h>
#include <lib/err.h>
#include <lib/string.h>

#include "../genhd/genhd_test_fixture.h"
#include "partition_scan.h"

namespace kernel {

namespace {

// The tests build RAM disks with test_disk, change their partitions with part_add, part_delete and
// a rescan, and check the names, sysfs text, lookups and log lines that result. The helper here
// reads one attribute through a sysfs mount for those comparisons. Its buffer is static, so a
// result holds only until the next call and must be compared first. Each test makes its own disks
// and asserts that they are ready before it uses them.
const char *
sysfs_text(sysfs_mount_fixture &fs, const char *name)
{
	static char buf[128];
	return sysfs_file_text(fs, name, buf, sizeof buf);
}

} // namespace

KTEST(blk_partitions, names_slots_and_ranges)
{
	test_disk fx("vdp", 1024, 4);
	test_disk digit("vdp0", 1024, 4);
	KTEST_ASSERT(fx.ready() && digit.ready());
	char name[BDEVNAME_SIZE];
	KTEST_EXPECT_STREQ(disk_partition_name(fx.disk, 3, name), "vdp3");
	// A disk name that ends in a digit gets a "p" before the number; without it, partition 3 of
	// vdp0 would read as vdp03.
	KTEST_EXPECT_STREQ(disk_partition_name(digit.disk, 3, name), "vdp0p3");
	KTEST_EXPECT_STREQ(disk_partition_name(fx.disk, 0, name), "vdp");

	KTEST_EXPECT(!IS_ERR(part_add(fx.disk, 1, 100, 50, 0, nullptr)));
	KTEST_EXPECT(!IS_ERR(part_add(digit.disk, 2, 0, 10, 0, nullptr)));
	// Four minors cover the disk itself and slots 1 to 3, so 4 is the first number out of range.
	const struct {
		int partno;
		long error;
	} refused[] = {
		{1, -EBUSY},	// the slot is taken
		{4, -EINVAL},	// beyond the reserved minors
		{-1, -EINVAL},
	};
	for (const auto &c : refused)
		KTEST_EXPECT_EQ(PTR_ERR(part_add(fx.disk, c.partno, 0, 10, 0, nullptr)), c.error);

	sysfs_mount_fixture fs;
	KTEST_EXPECT_STREQ(sysfs_text(fs, "block/vdp/vdp1/start"), "100\n");
	KTEST_EXPECT_STREQ(sysfs_text(fs, "block/vdp/vdp1/size"), "50\n");
	KTEST_EXPECT_STREQ(sysfs_text(fs, "block/vdp/vdp1/partition"), "1\n");
	KTEST_EXPECT_STREQ(sysfs_text(fs, "block/vdp0/vdp0p2/ro"), "0\n");
	KTEST_EXPECT_STREQ(sysfs_text(fs, "block/vdp/size"), "1024\n");
	KTEST_EXPECT_STREQ(sysfs_text(fs, "block/vdp/range"), "4\n");
	KTEST_EXPECT_STREQ(sysfs_text(fs, "block/vdp/capability"), "10\n");

	// Sector lookups find the partition, else the whole disk.
	rcu_read_lock();
	// Partition 1 covers sectors 100 to 149: 120 lies inside, 150 is the first sector after it.
	// The lookup result is used without a reference, so it must stay inside the RCU section.
	KTEST_EXPECT_EQ(disk_map_sector_rcu(fx.disk, 120)->partno, 1);
	KTEST_EXPECT_EQ(disk_map_sector_rcu(fx.disk, 150)->partno, 0);
	rcu_read_unlock();

	part_delete(fx.disk, 1);
	KTEST_EXPECT(disk_get_part(fx.disk, 1) == nullptr);
	KTEST_EXPECT_STREQ(sysfs_text(fs, "block/vdp/vdp1/start"), "");
	// The slot that gave -EBUSY above can be taken again once its partition is deleted.
	KTEST_EXPECT(!IS_ERR(part_add(fx.disk, 1, 0, 10, 0, nullptr)));
}

KTEST(blk_partitions, alignment_follows_the_queue_limits)
{
	test_disk fx("vda", 4096, 4, 0, 4096);
	KTEST_ASSERT(fx.ready());
	// The offset is the distance in bytes from the start to the next 4096-byte boundary. Sector 63
	// is byte 32256, 512 short of 32768; sector 64 is exactly there; sector 65 is byte 33280, 3584
	// short of 36864.
	const struct {
		int partno;
		u64 start;
		s64 offset;
	} cases[] = {{1, 63, 512}, {2, 64, 0}, {3, 65, 3584}};
	for (const auto &c : cases) {
		disk_part *part = part_add(fx.disk, c.partno, c.start, 1, 0, nullptr);
		KTEST_EXPECT(!IS_ERR(part));
		if (!IS_ERR(part))
			KTEST_EXPECT_EQ(part->alignment_offset, c.offset);
	}
}

KTEST(blk_partitions, iterator_flags_choose_partitions)
{
	test_disk fx("vdi", 1024, 8);
	KTEST_ASSERT(fx.ready());
	KTEST_EXPECT(!IS_ERR(part_add(fx.disk, 2, 0, 10, 0, nullptr)));
	KTEST_EXPECT(!IS_ERR(part_add(fx.disk, 5, 10, 10, 0, nullptr)));
	KTEST_EXPECT(!IS_ERR(part_add(fx.disk, 6, 20, 0, 0, nullptr)));	// empty
	const struct {
		unsigned flags;
		const char *order;
	} cases[] = {
		{0, "25"},
		{DISK_PITER_INCL_PART0, "025"},
		{DISK_PITER_INCL_EMPTY, "256"},
		{DISK_PITER_REVERSE | DISK_PITER_INCL_EMPTY, "652"},
		{DISK_PITER_REVERSE | DISK_PITER_INCL_PART0, "520"},
	};
	for (const auto &c : cases) {
		// Zero-filled and written only up to index 9, so the text stays terminated even if the
		// iterator returns too many partitions.
		char seen[12] = {};
		int n = 0;
		disk_part_iter piter;
		disk_part_iter_init(&piter, fx.disk, c.flags);
		while (disk_part *part = disk_part_iter_next(&piter))
			if (n < 10)
				seen[n++] = char('0' + part->partno);
		disk_part_iter_exit(&piter);
		KTEST_EXPECT_STREQ(seen, c.order);
	}
}

KTEST(blk_partitions, walk_reads_sectors_and_finds_no_table)
{
	// Taken before the disk exists, because the message checked below is logged while the disk is
	// being set up.
	const u32 mark = ktest_log_mark();
	test_disk fx("vdw", 256, 4);
	KTEST_ASSERT(fx.ready());
	KTEST_EXPECT(ktest_logged_since(mark, " vdw: unknown partition table"));
	// Sector 9 starts at byte 4608, which is 512 bytes into the second 4096-byte page, so the read
	// must find both the right page and the right offset in it.
	for (int i = 0; i < 64; i++)
		fx.ram[9 * 512 + i] = u8(i + 1);

	bdev *whole = blkdev_get_by_dev(fx.devt(), BDEV_MODE_READ, nullptr);
	KTEST_ASSERT(!IS_ERR(whole));
	sector_handle h;
	const unsigned char *data = read_dev_sector(whole, 9, &h);
	KTEST_EXPECT(data != nullptr);
	if (data) {
		KTEST_EXPECT_EQ(data[0], 1);
		KTEST_EXPECT_EQ(data[63], 64);
		put_dev_sector(h);
	}

	// The walk of a disk without a table leaves no partition and reports nothing wrong;
	// a disk with a partition open refuses it.
	KTEST_EXPECT(!IS_ERR(part_add(fx.disk, 1, 0, 8, 0, nullptr)));
	mutex_lock(&whole->open_mutex);
	KTEST_EXPECT_EQ(disk_partitions_rescan(fx.disk, whole), 0);
	mutex_unlock(&whole->open_mutex);
	KTEST_EXPECT(disk_get_part(fx.disk, 1) == nullptr);

	// The rescan removed partition 1, so it is added again, this time to be held open during the
	// next rescan.
	KTEST_EXPECT(!IS_ERR(part_add(fx.disk, 1, 0, 8, 0, nullptr)));
	bdev *part = blkdev_get_by_dev(fx.devt() + 1, BDEV_MODE_READ, nullptr);
	KTEST_EXPECT(!IS_ERR(part));
	if (!IS_ERR(part)) {
		mutex_lock(&whole->open_mutex);
		KTEST_EXPECT_EQ(disk_partitions_rescan(fx.disk, whole), -EBUSY);
		mutex_unlock(&whole->open_mutex);
		// The refused rescan must leave the partition in place. A successful lookup takes a
		// reference, which is dropped below.
		disk_part *kept = disk_get_part(fx.disk, 1);
		KTEST_EXPECT(kept != nullptr);
		if (kept)
			put_device(part_to_dev(kept));
		blkdev_put(part, BDEV_MODE_READ);
	}
	blkdev_put(whole, BDEV_MODE_READ);
}

} // namespace kernel
