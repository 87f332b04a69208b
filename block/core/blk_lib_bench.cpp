// What zeroing costs: BLKZEROOUT by plain writes on a RAM test disk, against write(2) of
// the same zeroes through the block device's file and its page cache up to the disk
// (an fsync), per MiB. The disk's own copying is in both.
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/file/file.h>
#include <kernel/file/read_write.h>
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/sync.h>
#include <ktest/block_dev_test_fixture.h>
#include <ktest/tdisk.h>
#include <lib/err.h>
#include <uapi/dev/blk_ioctl.h>
#include <uapi/fs/fcntl.h>

namespace kernel {

namespace {

constexpr u32 MIB = 4;
constexpr u32 RW = BDEV_MODE_READ | BDEV_MODE_WRITE;
constexpr size_t CHUNK = 64 * 1024;

tdisk *
bench_disk()
{
	tdisk_config c;
	c.sectors = MIB * 2048;
	return tdisk_create(c);
}

} // namespace

KBENCH(blkdev_zeroout_per_mib, "MiB")
{
	tdisk *t = bench_disk();
	if (!t)
		return 0;
	bdev *bd = blkdev_get_by_dev(disk_devt(tdisk_gendisk(t)), RW, nullptr);
	if (IS_ERR(bd)) {
		tdisk_destroy(t);
		return 0;
	}
	blk_range r = {0, u64(MIB) << 20};
	kbench_setup_done();
	const int ret = blkdev_ioctl(bd, RW, BLOCK_ZERO_OUT, reinterpret_cast<uintptr_t>(&r));
	kbench_teardown_begins();
	blkdev_put(bd, RW);
	tdisk_destroy(t);
	return ret ? 0 : MIB;
}

KBENCH(blkdev_write_of_zeroes_per_mib, "MiB")
{
	tdisk *t = bench_disk();
	u8 *zeroes = static_cast<u8 *>(kzalloc(CHUNK, GFP_KERNEL));
	u32 done = 0;
	if (t && zeroes) {
		bdev_node_fixture node{"/kbench-zeroes", disk_devt(tdisk_gendisk(t))};
		file *f = node.ready() ? filp_open(node.name, O_WRONLY, 0) : nullptr;
		if (f && !IS_ERR(f)) {
			s64 pos = 0;
			kbench_setup_done();
			bool ok = true;
			for (u32 i = 0; ok && i < (MIB << 20) / CHUNK; i++)
				ok = __kernel_write(f, reinterpret_cast<const char *>(zeroes), CHUNK,
						    &pos) == ssize_t(CHUNK);
			ok = ok && !vfs_fsync(f, 0);
			kbench_teardown_begins();
			done = ok ? MIB : 0;
			(void)filp_close(f, nullptr);
			fput_deferred_flush();
		}
	}
	kfree(zeroes);
	tdisk_destroy(t);
	return done;
}

} // namespace kernel
