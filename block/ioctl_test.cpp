// Block-device ioctls on a RAM fixture disk opened as a program would open it: the size and
// flag commands, argument checks, partition add, delete and resize with their overlap
// rules, and what reaches the driver.
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <lib/err.h>
#include <uapi/dev/blk_ioctl.h>

#include "genhd/genhd_test_fixture.h"

namespace kernel {

namespace {

template <typename T>
unsigned long
arg_of(T *p)
{
	return reinterpret_cast<uintptr_t>(p);
}

int
blkpg(bdev *bd, int op, int pno, s64 start, s64 length)
{
	blkpg_partition p = {};
	p.start = start;
	p.length = length;
	p.pno = pno;
	blkpg_ioctl_arg a = {op, 0, sizeof p, u32(arg_of(&p))};
	return blkdev_ioctl(bd, BDEV_MODE_READ | BDEV_MODE_WRITE, BLOCK_PARTITION_OP, arg_of(&a));
}

} // namespace

KTEST(blk_ioctl, sizes_flags_and_argument_checks)
{
	test_disk fx("vdc", 1024, 4);
	KTEST_ASSERT(fx.ready());
	bdev *bd = blkdev_get_by_dev(fx.devt(), BDEV_MODE_READ, nullptr);
	KTEST_ASSERT(!IS_ERR(bd));
	const unsigned mode = BDEV_MODE_READ;
	u32 sectors = 0;
	u64 bytes = 0;
	int value = -1;
	KTEST_EXPECT_EQ(blkdev_ioctl(bd, mode, BLOCK_GET_SIZE_SECTORS, arg_of(&sectors)), 0);
	KTEST_EXPECT_EQ(sectors, 1024u);
	KTEST_EXPECT_EQ(blkdev_ioctl(bd, mode, BLOCK_GET_SIZE_BYTES, arg_of(&bytes)), 0);
	KTEST_EXPECT_EQ(bytes, 1024ull * 512);
	KTEST_EXPECT_EQ(blkdev_ioctl(bd, mode, BLOCK_GET_LOGICAL_BLOCK_SIZE, arg_of(&value)), 0);
	KTEST_EXPECT_EQ(value, 512);
	KTEST_EXPECT_EQ(blkdev_ioctl(bd, mode, BLOCK_GET_READONLY, arg_of(&value)), 0);
	KTEST_EXPECT_EQ(value, 0);

	// Read-ahead is set in sectors and kept in pages.
	KTEST_EXPECT_EQ(blkdev_ioctl(bd, mode, BLOCK_SET_READAHEAD, 256), 0);
	KTEST_EXPECT_EQ(bdev_get_queue(bd)->backing_info.ra_pages, 32ul);
	u32 ra = 0;
	KTEST_EXPECT_EQ(blkdev_ioctl(bd, mode, BLOCK_GET_READAHEAD, arg_of(&ra)), 0);
	KTEST_EXPECT_EQ(ra, 256u);

	value = 1;
	KTEST_EXPECT_EQ(blkdev_ioctl(bd, mode, BLOCK_SET_READONLY, arg_of(&value)), 0);
	KTEST_EXPECT_EQ(bdev_read_only(bd), 1);
	value = 0;
	KTEST_EXPECT_EQ(blkdev_ioctl(bd, mode, BLOCK_SET_READONLY, arg_of(&value)), 0);

	blk_range at_end = {1024 * 512 - 4096, 4096};
	blk_range odd = {513, 512};
	blk_range past = {1024 * 512 - 512, 1024};
	int bad_size = 1000;
	const struct {
		unsigned mode;
		unsigned cmd;
		unsigned long arg;
		int result;
	} cases[] = {
		{mode, BLOCK_DISCARD, arg_of(&at_end), -EBADF},
		{mode | BDEV_MODE_WRITE, BLOCK_DISCARD, arg_of(&odd), -EINVAL},
		{mode | BDEV_MODE_WRITE, BLOCK_ZERO_OUT, arg_of(&past), -EINVAL},
		// The range is sound, but the device takes no discard.
		{mode | BDEV_MODE_WRITE, BLOCK_DISCARD, arg_of(&at_end), -EOPNOTSUPP},
		{mode, BLOCK_GET_READAHEAD, 0, -EINVAL},
		{mode, BLOCK_SET_SOFT_BLOCK_SIZE, arg_of(&bad_size), -EINVAL},
		{mode, BLOCK_SET_SOFT_BLOCK_SIZE, 0, -EINVAL},
		{mode, BLOCK_FLUSH_BUFFERS, 0, 0},
		{mode, BLOCK_REREAD_PARTITIONS, 0, 0},
		{mode, BLOCK_TRACE_START, 0, -ENOTTY},
		{mode, DISK_GET_GEOMETRY, arg_of(&value), -ENOTTY},
		{mode, 0x20001299, 0, -ENOTTY},	// unknown: the driver has no ioctl
		{mode, BLOCK_GET_SIZE_SECTORS, 0x7ffff000, -EFAULT},
	};
	for (const auto &c : cases)
		KTEST_EXPECT_EQ(blkdev_ioctl(bd, c.mode, c.cmd, c.arg), c.result);

	// The soft block size starts as the largest power of two up to a page dividing the size.
	KTEST_EXPECT_EQ(blkdev_ioctl(bd, mode, BLOCK_GET_SOFT_BLOCK_SIZE, arg_of(&value)), 0);
	KTEST_EXPECT_EQ(value, 4096);
	int size = 1024;
	KTEST_EXPECT_EQ(blkdev_ioctl(bd, mode, BLOCK_SET_SOFT_BLOCK_SIZE, arg_of(&size)), 0);
	KTEST_EXPECT_EQ(blkdev_ioctl(bd, mode, BLOCK_GET_SOFT_BLOCK_SIZE, arg_of(&value)), 0);
	KTEST_EXPECT_EQ(value, 1024);
	blkdev_put(bd, BDEV_MODE_READ);
}

KTEST(blk_ioctl, partition_add_delete_and_resize)
{
	test_disk fx("vdq", 1024, 8);
	KTEST_ASSERT(fx.ready());
	bdev *bd = blkdev_get_by_dev(fx.devt(), BDEV_MODE_READ, nullptr);
	KTEST_ASSERT(!IS_ERR(bd));
	const struct {
		int op;
		int pno;
		s64 start;
		s64 length;
		int result;
	} steps[] = {
		{BLKPG_ADD_PARTITION, 1, 0, 100 * 512, 0},
		{BLKPG_ADD_PARTITION, 2, 100 * 512, 100 * 512, 0},	// ends where nothing is
		{BLKPG_ADD_PARTITION, 3, 199 * 512, 10 * 512, -EBUSY},	// one sector inside p2
		{BLKPG_ADD_PARTITION, 0, 300 * 512, 512, -EINVAL},
		{BLKPG_ADD_PARTITION, 4, -512, 1024, -EINVAL},
		{BLKPG_ADD_PARTITION, 4, 300 * 512, 0, -EINVAL},
		{BLKPG_RESIZE_PARTITION, 2, 101 * 512, 50 * 512, -EINVAL},	// start moved
		{BLKPG_RESIZE_PARTITION, 1, 0, 150 * 512, -EBUSY},	// runs into p2
		{BLKPG_RESIZE_PARTITION, 2, 100 * 512, 300 * 512, 0},
		{BLKPG_DEL_PARTITION, 5, 0, 0, -ENXIO},
		{BLKPG_DEL_PARTITION, 1, 0, 0, 0},
		{9, 1, 0, 512, -EINVAL},
	};
	for (const auto &s : steps)
		KTEST_EXPECT_EQ(blkpg(bd, s.op, s.pno, s.start, s.length), s.result);
	disk_part *p2 = disk_get_part(fx.disk, 2);
	KTEST_EXPECT(p2 && p2->nr_sects == 300);
	KTEST_EXPECT(disk_get_part(fx.disk, 1) == nullptr);

	// On a partition's device, and on a partition held open, changes are refused.
	bdev *pb = blkdev_get_by_dev(fx.devt() + 2, BDEV_MODE_READ, nullptr);
	KTEST_EXPECT(!IS_ERR(pb));
	if (!IS_ERR(pb)) {
		KTEST_EXPECT_EQ(blkpg(pb, BLKPG_ADD_PARTITION, 6, 900 * 512, 512), -EINVAL);
		KTEST_EXPECT_EQ(blkpg(bd, BLKPG_DEL_PARTITION, 2, 0, 0), -EBUSY);
		blkdev_put(pb, BDEV_MODE_READ);
	}
	if (p2)
		put_device(part_to_dev(p2));
	KTEST_EXPECT_EQ(blkpg(bd, BLKPG_DEL_PARTITION, 2, 0, 0), 0);
	blkdev_put(bd, BDEV_MODE_READ);
}

} // namespace kernel
