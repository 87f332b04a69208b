// Backing devices: registration on the device list and its names, its class device and
// debugfs files, the attribute texts, the "stats" record, and congestion with its waits.
#include <kernel/device/device.h>
#include <kernel/device/device_class.h>
#include <kernel/errno.h>
#include <kernel/fs/seq_file.h>
#include <kernel/ktest.h>
#include <kernel/mm/mmzone.h>
#include <kernel/pagecache/backing_dev.h>
#include <kernel/time/jiffies.h>
#include <ktest/fs_test_fixture.h>
#include <lib/string.h>

namespace kernel {

namespace {

int
times_listed(const backing_dev_info *bdi)
{
	int n = 0;
	backing_dev_info *each;
	list_for_each_entry(each, &backing_dev_list, bdi_list)
		n += each == bdi;
	return n;
}

int
always_congested(void *data, int bits)
{
	return *static_cast<int *>(data) & bits;
}

} // namespace

KTEST(backing_dev, registration_names_lists_once_and_unregisters)
{
	KTEST_EXPECT_EQ(times_listed(&default_backing_dev_info), 1);
	KTEST_EXPECT_STREQ(default_backing_dev_info.dev_name, "default");
	KTEST_EXPECT_EQ(default_backing_dev_info.ra_pages, 32ul);

	backing_dev_info bdi = {};
	KTEST_EXPECT_EQ(bdi_setup_and_register(&bdi, "a-name-longer-than-twenty-eight-bytes", 0), 0);
	KTEST_EXPECT(bdi_registered(&bdi));
	KTEST_EXPECT_EQ(strncmp(bdi.dev_name, "a-name-longer-than-twenty-ei-", 29), 0);
	KTEST_EXPECT_EQ(bdi_register(&bdi, nullptr, "again"), 0);
	KTEST_EXPECT_EQ(times_listed(&bdi), 1);
	// One class device under the registered name, with the debugfs record beside it.
	KTEST_EXPECT(bdi.dev && !strcmp(dev_name(bdi.dev), bdi.dev_name));
	KTEST_EXPECT(bdi.debug_dir && bdi.debug_stats);
	device *const class_device = bdi.dev;
	KTEST_EXPECT(class_device && class_device->class_ && !strcmp(class_device->class_->name, "bdi"));
	KTEST_EXPECT_EQ(bdi.write_bw, INIT_BW);
	KTEST_EXPECT_EQ(bdi.max_ratio, 100u);
	// A superblock still naming the device falls back to the default one.
	ramfs_mount_fixture fs;
	KTEST_EXPECT(fs.sb != nullptr);
	backing_dev_info *const kept = fs.sb ? fs.sb->bdi : nullptr;
	if (fs.sb)
		fs.sb->bdi = &bdi;
	bdi_destroy(&bdi);
	if (fs.sb) {
		KTEST_EXPECT(fs.sb->bdi == &default_backing_dev_info);
		fs.sb->bdi = kept;
	}
	KTEST_EXPECT(!bdi_registered(&bdi));
	KTEST_EXPECT_EQ(times_listed(&bdi), 0);
	KTEST_EXPECT(!bdi.dev && !bdi.debug_dir && !bdi.debug_stats);
	bdi_destroy(&bdi);	// a second destroy finds nothing to undo

	backing_dev_info disk = {};
	KTEST_EXPECT_EQ(bdi_init(&disk), 0);
	KTEST_EXPECT_EQ(bdi_register_dev(&disk, (8u << 20) | 17), 0);
	KTEST_EXPECT_STREQ(disk.dev_name, "8:17");
	bdi_destroy(&disk);
}

KTEST(backing_dev, attributes_read_and_write_as_text)
{
	backing_dev_info bdi = {};
	KTEST_EXPECT_EQ(bdi_init(&bdi), 0);
	char buf[64];
	KTEST_EXPECT_EQ(bdi_read_ahead_kb_store(&bdi, "130", 3), 3);
	KTEST_EXPECT_EQ(bdi.ra_pages, 32ul);
	KTEST_EXPECT_EQ(bdi_read_ahead_kb_show(&bdi, buf), 4);
	KTEST_EXPECT_STREQ(buf, "128\n");
	KTEST_EXPECT(bdi_read_ahead_kb_store(&bdi, "12x", 3) < 0);
	KTEST_EXPECT_EQ(bdi.ra_pages, 32ul);

	KTEST_EXPECT_EQ(bdi_max_ratio_store(&bdi, "50\n", 3), 3);
	bdi_max_ratio_show(&bdi, buf);
	KTEST_EXPECT_STREQ(buf, "50\n");
	KTEST_EXPECT_EQ(bdi_min_ratio_store(&bdi, "60", 2), -EINVAL);	// above the maximum
	KTEST_EXPECT_EQ(bdi_min_ratio_store(&bdi, "20", 2), 2);
	bdi_min_ratio_show(&bdi, buf);
	KTEST_EXPECT_STREQ(buf, "20\n");
	KTEST_EXPECT_EQ(bdi_max_ratio_store(&bdi, "10", 2), -EINVAL);	// below the minimum
	KTEST_EXPECT_EQ(bdi_min_ratio_store(&bdi, "0", 1), 1);

	bdi_stable_pages_required_show(&bdi, buf);
	KTEST_EXPECT_STREQ(buf, "0\n");
	bdi.capabilities |= BDI_CAP_STABLE_WRITES;
	bdi_stable_pages_required_show(&bdi, buf);
	KTEST_EXPECT_STREQ(buf, "1\n");

	static char text[1024];
	seq_file m = {};
	m.buf = text;
	m.size = sizeof text;
	bdi.stat[BDI_WRITEBACK] = 3;
	KTEST_EXPECT_EQ(bdi_debug_stats_show(&m, &bdi), 0);
	text[m.count] = '\0';
	KTEST_EXPECT_EQ(strncmp(text, "BdiWriteback:               12 kB\n", 34), 0);
	KTEST_EXPECT(strstr(text, "BdiWriteBandwidth:      102400 kBps\n") != nullptr);
	KTEST_EXPECT(strstr(text, "bdi_list:                    0\n") != nullptr);
	KTEST_EXPECT_EQ(text[m.count - 1], '\n');
}

KTEST(backing_dev, congestion_counts_waits_and_callbacks)
{
	backing_dev_info bdi = {};
	KTEST_EXPECT_EQ(bdi_init(&bdi), 0);
	const int async0 = bdi_congested_count(0);
	set_bdi_congested(&bdi, 0);
	set_bdi_congested(&bdi, 0);
	KTEST_EXPECT_EQ(bdi_congested_count(0), async0 + 1);
	KTEST_EXPECT(bdi_is_congested(&bdi, BDI_ASYNC_CONGESTED_BIT));
	KTEST_EXPECT(!bdi_is_congested(&bdi, BDI_SYNC_CONGESTED_BIT));
	clear_bdi_congested(&bdi, 0);
	KTEST_EXPECT_EQ(bdi_congested_count(0), async0);
	KTEST_EXPECT(!bdi_is_congested(&bdi, BDI_ASYNC_CONGESTED_BIT));

	int answer = BDI_SYNC_CONGESTED_BIT;
	bdi.congested_fn = always_congested;
	bdi.congested_data = &answer;
	KTEST_EXPECT(bdi_is_congested(&bdi, BDI_SYNC_CONGESTED_BIT));
	KTEST_EXPECT(!bdi_is_congested(&bdi, BDI_ASYNC_CONGESTED_BIT));

	// No congested device: the zone wait only yields and gives back nearly all its time.
	zone *z = &pgdat.node_zones[ZONE_NORMAL];
	if (bdi_congested_count(0) == 0)
		KTEST_EXPECT(wait_iff_congested(z, 0, 10) >= 9);
	// A plain congestion wait sleeps its time out when nobody clears a device.
	const unsigned long start = jiffies;
	KTEST_EXPECT_EQ(congestion_wait(1, 2), 0);
	KTEST_EXPECT(jiffies - start >= 2);
}

} // namespace kernel
