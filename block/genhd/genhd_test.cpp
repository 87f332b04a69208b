// Disks and majors on RAM fixture disks: the bucket rules of the major registry and its
// /proc/devices lines, device numbers (reserved and extended) and the lookups by number and
// name, /proc/partitions and /proc/diskstats, the boot-time listing and the read-only uevent.
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <ktest/proc_test_fixture.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "genhd_test_fixture.h"

namespace kernel {

namespace {

char proc_text[4096];

bool
proc_has(const char *file, const char *needle)
{
	proc_file_read(file, proc_text, sizeof proc_text);
	return strstr(proc_text, needle) != nullptr;
}

} // namespace

KTEST(genhd, majors_share_buckets_and_dynamic_ones_run_out)
{
	// 300 lands in bucket 45, and 45 itself is appended to the same chain.
	KTEST_EXPECT_EQ(register_blkdev(300, "twenty-characters-x"), 0);
	KTEST_EXPECT_EQ(register_blkdev(45, "forty-five"), 0);
	KTEST_EXPECT_EQ(register_blkdev(300, "again"), -EBUSY);
	KTEST_EXPECT(proc_has("devices", "\nBlock devices:\n"));
	KTEST_EXPECT(proc_has("devices", "300 twenty-characte\n 45 forty-five\n"));

	unregister_blkdev(300, "twenty-characters-x");
	unregister_blkdev(45, "forty-five");
	KTEST_EXPECT(!proc_has("devices", "forty-five"));
	KTEST_EXPECT(!proc_has("devices", "twenty-characte"));

	// Dynamic majors come from the top bucket down and never from bucket 0.
	static int taken[255];
	int count = 0;
	for (;;) {
		const int major = register_blkdev(0, "filler");
		if (major < 0) {
			KTEST_EXPECT_EQ(major, -EBUSY);
			break;
		}
		KTEST_EXPECT(major > 0 && major < 255);
		KTEST_EXPECT(count == 0 || major < taken[count - 1]);
		taken[count++] = major;
	}
	KTEST_EXPECT(count > 200);
	const u32 full = ktest_log_mark();
	KTEST_EXPECT_EQ(register_blkdev(0, "late"), -EBUSY);
	KTEST_EXPECT(ktest_logged_since(full, "register_blkdev: failed to get major for late"));
	while (count)
		unregister_blkdev(unsigned(taken[--count]), "filler");
}

// Unregistering under another name warns, which "ktest=all" counts as a failure: this case
// runs only when its suite is named alone.
KTEST(genhd_misuse, unregistering_under_another_name_warns_and_keeps_the_entry)
{
	if (!ktest_named_alone("genhd_misuse"))
		return;
	KTEST_EXPECT_EQ(register_blkdev(300, "twenty-characters-x"), 0);
	const u32 mark = ktest_log_mark();
	unregister_blkdev(300, "other");
	KTEST_EXPECT(ktest_logged_since(mark, "block/genhd"));
	KTEST_EXPECT(proc_has("devices", "300 twenty-characte\n"));
	unregister_blkdev(300, "twenty-characters-x");
	KTEST_EXPECT(!proc_has("devices", "twenty-characte"));
}

KTEST(genhd, disks_are_found_by_number_and_name)
{
	test_disk fx("vdk", 2048, 16, GENHD_FL_EXT_DEVT);
	KTEST_ASSERT(fx.ready());
	const u32 devt = fx.devt();
	KTEST_EXPECT_EQ(MAJOR(devt), u32(fx.major));

	int partno = -1;
	gendisk *disk = get_gendisk(devt + 3, &partno);
	KTEST_EXPECT(disk == fx.disk);
	KTEST_EXPECT_EQ(partno, 3);
	put_disk(disk);

	// Partition 15 takes the last reserved minor, 16 the lowest free extended one.
	disk_part *p15 = part_add(fx.disk, 15, 8, 8, 0, nullptr);
	disk_part *p16 = part_add(fx.disk, 16, 16, 8, 0, nullptr);
	KTEST_ASSERT(!IS_ERR(p15) && !IS_ERR(p16));
	KTEST_EXPECT_EQ(part_devt(p15), devt + 15);
	KTEST_EXPECT_EQ(MAJOR(part_devt(p16)), BLOCK_EXT_MAJOR);
	disk = get_gendisk(part_devt(p16), &partno);
	KTEST_EXPECT(disk == fx.disk);
	KTEST_EXPECT_EQ(partno, 16);
	put_disk(disk);

	KTEST_EXPECT_EQ(blk_lookup_devt("vdk", 0), devt);
	KTEST_EXPECT_EQ(blk_lookup_devt("vdk", 16), part_devt(p16));
	KTEST_EXPECT_EQ(blk_lookup_devt("vdk", 17), 0u);
	KTEST_EXPECT_EQ(blk_lookup_devt("nodisk", 0), 0u);

	const u32 ext = part_devt(p16);
	del_gendisk(fx.disk);
	KTEST_EXPECT(get_gendisk(devt, &partno) == nullptr);
	KTEST_EXPECT(get_gendisk(ext, &partno) == nullptr);
}

KTEST(genhd, proc_lists_disks_with_capacity_and_their_partitions)
{
	test_disk fx("vdl", 2048, 4);
	test_disk empty("vdz", 0, 4);
	KTEST_ASSERT(fx.ready());
	KTEST_EXPECT(empty.ready());
	KTEST_EXPECT(!IS_ERR(part_add(fx.disk, 1, 64, 1000, 0, nullptr)));
	char line[64];
	KTEST_EXPECT(proc_has("partitions", "major minor  #blocks  name\n\n"));
	snprintf(line, sizeof line, "%4d  %7d %10llu %s\n", fx.major, 0, 1024ull, "vdl");
	KTEST_EXPECT(proc_has("partitions", line));
	snprintf(line, sizeof line, "%4d  %7d %10llu %s\n", fx.major, 1, 500ull, "vdl1");
	KTEST_EXPECT(proc_has("partitions", line));
	KTEST_EXPECT(!proc_has("partitions", "vdz"));

	// The whole disk is listed even when empty; its own reads show in the statistics.
	snprintf(line, sizeof line, "%4d %7d vdz 0 0 0 0 0 0 0 0 0 0 0\n", empty.major, 0);
	KTEST_EXPECT(proc_has("diskstats", line));
	snprintf(line, sizeof line, "%4d %7d vdl1 ", fx.major, 1);
	KTEST_EXPECT(proc_has("diskstats", line));
}

KTEST(genhd, boot_listing_and_read_only_switch)
{
	test_disk fx("vdm", 64, 1, GENHD_FL_EXT_DEVT);
	KTEST_ASSERT(fx.ready());
	disk_part *part = part_add(fx.disk, 1, 8, 16, 0, nullptr);
	KTEST_ASSERT(!IS_ERR(part));

	// Small numbers print as four hex digits padded to nine columns, extended ones in
	// the wide form.
	char line[80];
	const u32 mark = ktest_log_mark();
	block_print_all_partitions();
	snprintf(line, sizeof line, "%02x%02x      %10llu vdm  (driver?)", MAJOR(fx.devt()),
		 MINOR(fx.devt()), 32ull);
	KTEST_EXPECT(ktest_logged_since(mark, line));
	snprintf(line, sizeof line, "  103:%05x %10llu vdm1 ", MINOR(part_devt(part)), 8ull);
	KTEST_EXPECT(ktest_logged_since(mark, line));

	set_disk_ro(fx.disk, 1);
	KTEST_EXPECT_EQ(get_disk_ro(fx.disk), 1);
	KTEST_EXPECT_EQ(part->policy, 1);
	set_disk_ro(fx.disk, 0);
	KTEST_EXPECT_EQ(part->policy, 0);
}

KTEST(genhd, queue_references_follow_add_disk)
{
	spinlock lock{};
	block_queue *q = blk_init_queue(test_disk_request, &lock);
	KTEST_ASSERT(q != nullptr);
	const int before = atomic_read(&q->kobj.refcount.refcount);
	// A disk put back without having been added took no queue reference.
	gendisk *disk = alloc_disk(1);
	KTEST_EXPECT(disk != nullptr);
	if (disk) {
		disk->queue = q;
		put_disk(disk);
	}
	KTEST_EXPECT_EQ(atomic_read(&q->kobj.refcount.refcount), before);
	blk_cleanup_queue(q);
}

} // namespace kernel
