// What one partition-table scan costs: the seven-partition MBR disk (an extended chain of
// three records) and a GPT of 128 used entries on a 16-minor disk (both headers, both entry
// arrays with their CRCs, fifteen slots), read through a warm page cache, per scan.
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/kbench.h>
#include <ktest/tdisk.h>
#include <lib/err.h>

#include "partition_fixtures.h"
#include "partition_scan.h"

namespace kernel {

namespace {

constexpr u32 SCANS = 8;

// Scans the disk's table SCANS times after one warm-up; the scans made.
u32
scans_of(tdisk *t)
{
	gendisk *disk = tdisk_gendisk(t);
	bdev *bd = blkdev_get_by_dev(disk_devt(disk), BDEV_MODE_READ, nullptr);
	if (IS_ERR(bd))
		return 0;
	partition_scan_free(partition_table_check(disk, bd));
	u32 done = 0;
	kbench_setup_done();
	for (u32 i = 0; i < SCANS; i++) {
		partition_scan_state *state = partition_table_check(disk, bd);
		done += state && !IS_ERR(state);
		if (!IS_ERR(state))
			partition_scan_free(state);
	}
	kbench_teardown_begins();
	blkdev_put(bd, BDEV_MODE_READ);
	return done;
}

} // namespace

KBENCH(partition_scan_mbr_seven, "scan")
{
	tdisk *t = tdisk_create(tdisk_config());
	if (!t)
		return 0;
	write_seven_partitions(tdisk_ram(t), 1);
	const u32 done = scans_of(t);
	tdisk_destroy(t);
	return done;
}

KBENCH(partition_scan_gpt_128, "scan")
{
	tdisk *t = tdisk_create(tdisk_config());
	if (!t)
		return 0;
	static gpt_row rows[128];
	for (int i = 0; i < 128; i++)
		rows[i] = row(40 + 8 * u64(i), 40 + 8 * u64(i) + 7, "", u8(i));
	write_gpt(t, 512, rows, 128, gpt_shape());
	const u32 done = scans_of(t);
	tdisk_destroy(t);
	return done;
}

} // namespace kernel
