// Media events of a removable test disk, in the board's ticks: the polling interval from
// the default and the disk's own file, one "change" uevent per new event, fetch-and-clear,
// the new table read at the next open, and polling held off by blocks and exclusive opens.
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/device/kobject.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/module/moduleparam.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <ktest/kernfs_test_fixture.h>
#include <ktest/tdisk.h>
#include <lib/err.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

namespace kernel {

namespace {

// Sets "block.events_dfl_poll_msecs" as the command line or its sysfs file would.
int
set_default_poll(const char *msecs)
{
	for (unsigned i = 0; i < kernel_param_count(); i++) {
		const kernel_param &kp = kernel_param_table()[i];
		if (strcmp(kp.name, "block.events_dfl_poll_msecs"))
			continue;
		char text[24];
		strlcpy(text, msecs, sizeof text);
		return kp.ops->set(text, &kp);
	}
	return -ENOENT;
}

// The ticks from now until the disk's next check, or -1 when none comes within limit.
long
ticks_to_next_check(tdisk *t, long limit)
{
	const unsigned seen = tdisk_checks(t);
	const unsigned long start = jiffies;
	while (long(jiffies - start) <= limit) {
		if (tdisk_checks(t) != seen)
			return long(jiffies - start);
		(void)schedule_timeout_uninterruptible(1);
	}
	return -1;
}

unsigned
checks_during(tdisk *t, long ticks)
{
	const unsigned before = tdisk_checks(t);
	(void)schedule_timeout_uninterruptible(ticks);
	return tdisk_checks(t) - before;
}

struct sysfs_disk {
	sysfs_mount_fixture fs;
	char dir[48];

	explicit sysfs_disk(tdisk *t)
	{
		snprintf(dir, sizeof dir, "block/%s/", tdisk_gendisk(t)->disk_name);
	}

	ssize_t
	io(const char *name, char *text, size_t size, bool write)
	{
		char path[80];
		snprintf(path, sizeof path, "%s%s", dir, name);
		return fs.transfer(path, text, size, write);
	}

	const char *
	read(const char *name)
	{
		static char text[64];
		return io(name, text, sizeof text, false) < 0 ? "(none)" : text;
	}

	ssize_t
	write(const char *name, const char *value)
	{
		char text[48];
		strlcpy(text, value, sizeof text);
		return io(name, text, strlen(text), true);
	}
};

tdisk_config
removable(unsigned events, unsigned async)
{
	tdisk_config c;
	c.events = events;
	c.async_events = async;
	return c;
}

} // namespace

KTEST(disk_events, polling_follows_the_default_and_the_disk_file)
{
	KTEST_ASSERT_EQ(set_default_poll("2000"), 0);
	tdisk *async_only = tdisk_create(removable(0x1, 0x1));
	tdisk *t = tdisk_create(removable(0x3, 0x1));
	KTEST_ASSERT(t && async_only);
	sysfs_disk sys(t);
	KTEST_EXPECT_STREQ(sys.read("events"), "media_change eject_request\n");
	KTEST_EXPECT_STREQ(sys.read("events_async"), "media_change\n");
	KTEST_EXPECT_STREQ(sys.read("events_poll_msecs"), "-1\n");

	// 2000 ms at 100 Hz; the timer may be late by its slack, a quarter of that.
	(void)ticks_to_next_check(t, 300);
	const long gap = ticks_to_next_check(t, 300);
	KTEST_EXPECT(gap >= 199 && gap <= 251);
	KTEST_EXPECT_EQ(checks_during(async_only, 500), 0u);

	const struct {
		const char *value;
		ssize_t result;
	} writes[] = {{"-2", -EINVAL}, {"\n", -EINVAL}, {"abc", -EINVAL},
		      {"123456789012345678901234567890", -EINVAL}, {"0", 1}};
	for (const auto &w : writes)
		KTEST_EXPECT_EQ(sys.write("events_poll_msecs", w.value), w.result);
	// "0": one check at once, then none.
	(void)schedule_timeout_uninterruptible(2);
	KTEST_EXPECT_EQ(checks_during(t, 500), 0u);
	KTEST_EXPECT_STREQ(sys.read("events_poll_msecs"), "0\n");
	KTEST_EXPECT_EQ(sys.write("events_poll_msecs", "500"), 3);
	const long own = ticks_to_next_check(t, 100);
	KTEST_EXPECT(own >= 0 && own <= 63);

	tdisk_destroy(t);
	tdisk_destroy(async_only);
	KTEST_EXPECT_EQ(set_default_poll("0"), 0);
}

KTEST(disk_events, a_change_is_announced_once_and_cleared_once)
{
	KTEST_ASSERT_EQ(set_default_poll("2000"), 0);
	tdisk *t = tdisk_create(removable(0x3, 0x1));
	KTEST_ASSERT(t);
	gendisk *disk = tdisk_gendisk(t);
	(void)schedule_timeout_uninterruptible(10);

	const u64 seq = uevent_seqnum;
	tdisk_change_medium(t, nullptr, 0);
	(void)schedule_timeout_uninterruptible(260);
	KTEST_EXPECT_EQ(uevent_seqnum - seq, 1u);
	// Seen again before anyone cleared it: nothing new to say.
	tdisk_change_medium(t, nullptr, 0);
	(void)schedule_timeout_uninterruptible(520);
	KTEST_EXPECT_EQ(uevent_seqnum - seq, 1u);
	KTEST_EXPECT_EQ(disk_events_clear(disk, DISK_EVENT_MEDIA_CHANGE), DISK_EVENT_MEDIA_CHANGE);
	KTEST_EXPECT_EQ(disk_events_clear(disk, DISK_EVENT_MEDIA_CHANGE), 0u);

	// A new medium with a table: the next open reads it.
	static u8 image[512];
	image[446 + 4] = 0x83;
	image[446 + 8] = 8;
	image[446 + 12] = 16;
	image[510] = 0x55;
	image[511] = 0xaa;
	tdisk_change_medium(t, image, sizeof image);
	disk_part *p1 = disk_get_part(disk, 1);
	KTEST_EXPECT(p1 == nullptr);
	bdev *bd = blkdev_get_by_dev(disk_devt(disk), BDEV_MODE_READ, nullptr);
	KTEST_ASSERT(!IS_ERR(bd));
	p1 = disk_get_part(disk, 1);
	KTEST_EXPECT(p1 && p1->start_sect == 8 && p1->nr_sects == 16);
	if (p1)
		put_device(part_to_dev(p1));
	blkdev_put(bd, BDEV_MODE_READ);
	tdisk_destroy(t);
	KTEST_EXPECT_EQ(set_default_poll("0"), 0);
}

KTEST(disk_events, blocks_and_exclusive_writers_hold_polling_off)
{
	KTEST_ASSERT_EQ(set_default_poll("2000"), 0);
	tdisk *t = tdisk_create(removable(0x3, 0x1));
	KTEST_ASSERT(t);
	gendisk *disk = tdisk_gendisk(t);

	disk_events_block(disk);
	disk_events_block(disk);
	KTEST_EXPECT_EQ(checks_during(t, 450), 0u);
	disk_events_unblock(disk);
	KTEST_EXPECT_EQ(checks_during(t, 450), 0u);
	disk_events_unblock(disk);
	KTEST_EXPECT(ticks_to_next_check(t, 260) >= 0);

	// A flush checks at once.
	(void)schedule_timeout_uninterruptible(5);
	disk_events_flush(disk, 0);
	KTEST_EXPECT(ticks_to_next_check(t, 5) >= 0);

	static int holder;
	const u32 mode = BDEV_MODE_READ | BDEV_MODE_WRITE | BDEV_MODE_EXCL;
	bdev *bd = blkdev_get_by_dev(disk_devt(disk), mode, &holder);
	KTEST_ASSERT(!IS_ERR(bd));
	KTEST_EXPECT_EQ(checks_during(t, 450), 0u);
	blkdev_put(bd, mode);
	// The close asks for a check at once and polling resumes.
	KTEST_EXPECT(ticks_to_next_check(t, 5) >= 0);
	KTEST_EXPECT(ticks_to_next_check(t, 260) >= 0);
	tdisk_destroy(t);
	KTEST_EXPECT_EQ(set_default_poll("0"), 0);
}

} // namespace kernel
