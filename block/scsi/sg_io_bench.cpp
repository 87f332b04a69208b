// What SG_IO costs: a READ(10) of 4 KiB through SG_IO on a RAM test disk, against a 4 KiB
// read(2) of the disk's node that misses the page cache, per operation; and a 4 KiB write
// with the fsync that flushes the disk's write cache once. The disk's own copying is in all.
#include <kernel/block/genhd.h>
#include <kernel/kbench.h>
#include <ktest/block_dev_test_fixture.h>
#include <ktest/tdisk.h>
#include <ktest/user_program_runner.h>

extern "C" const kernel::u8 user_program_sg_io_loop[], user_program_sg_io_loop_end[];
extern "C" const kernel::u8 user_program_page_read_loop[], user_program_page_read_loop_end[];
extern "C" const kernel::u8 user_program_fsync_loop[], user_program_fsync_loop_end[];

namespace kernel {

namespace {

void
run_on_disk(bool cache, const u8 *start, const u8 *end, const char *name)
{
	tdisk_config c;
	c.sectors = 4096;
	c.write_cache = cache;
	tdisk *t = tdisk_create(c);
	if (!t)
		return;
	{
		bdev_node_fixture node{"/kbench-sgio", disk_devt(tdisk_gendisk(t))};
		if (node.ready())
			user_program_bench_run(start, end, name);
	}
	tdisk_destroy(t);
}

} // namespace

KBENCH(sg_io_read10_4k, "command")
{
	run_on_disk(false, user_program_sg_io_loop, user_program_sg_io_loop_end, "sg_io_read10_4k");
	return 200;
}

KBENCH(blkdev_read_4k_page_cache_miss, "read")
{
	run_on_disk(false, user_program_page_read_loop, user_program_page_read_loop_end,
		    "blkdev_read_4k_page_cache_miss");
	return 200;
}

KBENCH(blkdev_write_4k_and_fsync_one_flush, "fsync")
{
	run_on_disk(true, user_program_fsync_loop, user_program_fsync_loop_end,
		    "blkdev_write_4k_and_fsync_one_flush");
	return 50;
}

} // namespace kernel
