// The block translation layer from the block layer's side: a test layer ("ktrans") that
// serves only the RAM flash fixtures registered here and records its sector calls, and
// mtdblock itself on such a fixture. Bios go through submit_bio and the request path to the
// layer; disks are opened and closed as file systems open them.
#include <kernel/block/blkdev.h>
#include <kernel/block/genhd.h>
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/ktest.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mtd/blktrans.h>
#include <ktest/mtd_ram_fixture.h>
#include <lib/err.h>
#include <lib/string.h>
#include <uapi/dev/blk_ioctl.h>

#include "blktrans_test_fixture.h"

namespace kernel {

namespace {

constexpr u32 FLASH_BYTES = 64 * 1024;
constexpr u32 ERASE_BYTES = 16 * 1024;

struct sector_call {
	unsigned long block;
	const u8 *buffer;
};

// What the test layer was asked; the number its next device asks for.
struct layer_record {
	sector_call reads[16];
	int read_count;
	int next_number;
} record;

int
ktrans_read(mtd_blktrans_dev *dev, unsigned long block, u8 *buffer)
{
	if (record.read_count < 16)
		record.reads[record.read_count] = {block, buffer};
	record.read_count++;
	size_t done = 0;
	return mtd_read(dev->mtd, s64(block) * 512, 512, &done, buffer);
}

void
ktrans_add(mtd_blktrans *layer, mtd_device *mtd)
{
	if (strncmp(mtd->name, "ktrans", 6))
		return;
	auto *dev = static_cast<mtd_blktrans_dev *>(kzalloc(sizeof(mtd_blktrans_dev),
							     GFP_KERNEL));
	if (!dev)
		return;
	dev->trans = layer;
	dev->mtd = mtd;
	dev->dev_number = record.next_number;
	dev->size_blocks = u32(mtd->size >> 9);
	if (add_mtd_blktrans_dev(dev))
		kfree(dev);
}

void
ktrans_remove(mtd_blktrans_dev *dev)
{
	(void)del_mtd_blktrans_dev(dev);
}

// Read-only: no write_sector, no flush.
mtd_blktrans ktrans = {
	.name = "ktrans",
	.major = 0,
	.partition_bits = 0,
	.block_bytes = 512,
	.read_sector = ktrans_read,
	.add_device = ktrans_add,
	.remove_device = ktrans_remove,
};

// The test layer, registered for the length of one case, with flash devices added to it.
struct layer_fixture {
	ram_flash flash[5];
	int added = 0;

	layer_fixture()
	{
		record = {};
		(void)register_mtd_blktrans(&ktrans);
	}

	~layer_fixture()
	{
		for (int i = 0; i < added; i++)
			(void)mtd_device_remove(&flash[i].mtd);
		(void)deregister_mtd_blktrans(&ktrans);
	}

	mtd_device *
	add(int number, const char *name = "ktrans", u32 flags = MTD_WRITEABLE)
	{
		ram_flash *f = &flash[added];
		record.next_number = number;
		if (!f->init(name, FLASH_BYTES, ERASE_BYTES, flags) || mtd_device_add(&f->mtd))
			return nullptr;
		added++;
		return &f->mtd;
	}
};

mtd_blktrans_dev *
device_numbered(int number)
{
	mtd_blktrans_dev *dev;
	list_for_each_entry(dev, &ktrans.devs, list)
		if (dev->dev_number == number)
			return dev;
	return nullptr;
}

} // namespace

KTEST(mtd_blktrans, a_free_number_fills_the_first_gap_in_order)
{
	layer_fixture f;
	static const int numbers[] = {0, 1, 3, -1};
	for (int n : numbers)
		KTEST_EXPECT(f.add(n) != nullptr);
	int expected = 0;
	mtd_blktrans_dev *dev;
	list_for_each_entry(dev, &ktrans.devs, list) {
		KTEST_EXPECT_EQ(dev->dev_number, expected);
		expected++;
	}
	KTEST_EXPECT_EQ(expected, 4);
	mtd_blktrans_dev *gap = device_numbered(2);
	KTEST_EXPECT(gap && gap->mtd == &f.flash[3].mtd);
	KTEST_EXPECT(gap && !strcmp(gap->disk->disk_name, "ktrans2"));
	KTEST_EXPECT(gap && gap->disk->first_minor == 2);
	KTEST_EXPECT(gap && get_capacity(gap->disk) == FLASH_BYTES / 512);
	// No write_sector: every disk of the layer is read-only.
	KTEST_EXPECT(gap && get_disk_ro(gap->disk));
	// A taken number is refused and leaves nothing behind.
	KTEST_EXPECT(f.add(1) != nullptr);
	int count = 0;
	list_for_each_entry(dev, &ktrans.devs, list)
		count++;
	KTEST_EXPECT_EQ(count, 4);
}

KTEST(mtd_blktrans, a_page_read_calls_read_sector_block_by_block)
{
	layer_fixture f;
	KTEST_EXPECT(f.add(0) != nullptr);
	mtd_blktrans_dev *dev = device_numbered(0);
	KTEST_ASSERT(dev != nullptr);
	bdev *bd = blktrans_test_open(dev->disk, BDEV_MODE_READ);
	KTEST_ASSERT(bd != nullptr);
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	const u8 *buf = static_cast<const u8 *>(page_address(pg));

	KTEST_EXPECT_EQ(blktrans_test_transfer(bd, READ, 8, pg, 4096), 0);
	KTEST_EXPECT_EQ(record.read_count, 8);
	for (int i = 0; i < 8 && i < record.read_count; i++) {
		KTEST_EXPECT_EQ(record.reads[i].block, 8ul + unsigned(i));
		KTEST_EXPECT(record.reads[i].buffer == buf + 512 * i);
	}
	KTEST_EXPECT(buf[0] == 8 && buf[4095] == 15);

	// One sector beyond the disk: refused, and the layer is not asked.
	record.read_count = 0;
	const u32 mark = ktest_log_mark();
	KTEST_EXPECT(blktrans_test_transfer(bd, READ, FLASH_BYTES / 512 - 7, pg, 4096) < 0);
	KTEST_EXPECT_EQ(record.read_count, 0);
	KTEST_EXPECT(ktest_logged_since(mark, "attempt to access beyond end of device"));

	// The only ioctl of a layer without flush.
	const block_driver_operations *ops = dev->disk->fops;
	KTEST_EXPECT_EQ(ops->ioctl(bd, BDEV_MODE_READ, BLOCK_FLUSH_BUFFERS, 0), 0);
	KTEST_EXPECT_EQ(ops->ioctl(bd, BDEV_MODE_READ, 0x20001260, 0), -ENOTTY);

	__free_page(pg);
	blkdev_put(bd, BDEV_MODE_READ);
}

KTEST(mtd_blktrans, an_open_disk_outlives_its_flash_device)
{
	layer_fixture f;
	mtd_device *mtd = f.add(0);
	mtd_blktrans_dev *dev = device_numbered(0);
	KTEST_ASSERT(mtd && dev);
	gendisk *disk = dev->disk;
	bdev *bd = blktrans_test_open(disk, BDEV_MODE_READ);
	KTEST_ASSERT(bd != nullptr);
	KTEST_EXPECT_EQ(mtd->use_count, 1);

	// Removal drops the flash device's reference at once; the record stays with the disk.
	KTEST_EXPECT_EQ(mtd_device_remove(mtd), 0);
	f.added = 0;
	KTEST_EXPECT_EQ(mtd->use_count, 0);
	KTEST_EXPECT(dev->mtd == nullptr);
	KTEST_EXPECT_EQ(disk->fops->ioctl(bd, BDEV_MODE_READ, BLOCK_FLUSH_BUFFERS, 0), -ENXIO);
	hd_geometry geo = {};
	KTEST_EXPECT_EQ(disk->fops->getgeo(bd, &geo), -ENXIO);
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	KTEST_EXPECT(blktrans_test_transfer(bd, READ, 0, pg, 512) < 0);
	KTEST_EXPECT_EQ(record.read_count, 0);
	__free_page(pg);
	blkdev_put(bd, BDEV_MODE_READ);
}

KTEST(mtdblock, sector_writes_reach_the_flash_once_at_the_last_close)
{
	mtdblock_disk_fixture f("mtdblock-test", MTD_WRITEABLE, BDEV_MODE_READ | BDEV_MODE_WRITE);
	KTEST_ASSERT(f.bd != nullptr);
	KTEST_EXPECT(!get_disk_ro(f.disk));
	memset(f.buffer(), 0x42, 4096);
	KTEST_EXPECT_EQ(f.transfer(WRITE, 40, 4096), 0);
	KTEST_EXPECT_EQ(f.transfer(WRITE, 48, 4096), 0);
	KTEST_EXPECT_EQ(f.flash.erases, 0);
	KTEST_EXPECT_EQ(f.flash.writes, 0);
	// Reads of the cached block see the new data before it reaches the flash.
	memset(f.buffer(), 0, 4096);
	KTEST_EXPECT_EQ(f.transfer(READ, 44, 512), 0);
	KTEST_EXPECT_EQ(f.buffer()[0], 0x42);
	KTEST_EXPECT(f.flash.holds(44, 44));
	f.close();
	KTEST_EXPECT_EQ(f.flash.erases, 1);
	KTEST_EXPECT_EQ(f.flash.writes, 1);
	KTEST_EXPECT(f.flash.holds(40, 0x42) && f.flash.holds(55, 0x42));
	KTEST_EXPECT(f.flash.holds(39, 39) && f.flash.holds(56, 56));
}

KTEST(mtdblock, a_read_only_flash_device_refuses_writes)
{
	mtdblock_disk_fixture f("mtdblock-test-ro", 0, BDEV_MODE_READ);
	KTEST_ASSERT(f.bd != nullptr);
	KTEST_EXPECT(get_disk_ro(f.disk));
	memset(f.buffer(), 0, 4096);
	KTEST_EXPECT(f.transfer(WRITE, 0, 4096) < 0);
	f.close();
	KTEST_EXPECT_EQ(f.flash.erases + f.flash.writes, 0);
	KTEST_EXPECT(f.flash.holds(7, 7));
}

// BLOCK_FLUSH_BUFFERS reaches mtdblock's flush: the cache is written back before the close,
// and a failed erase is the ioctl's result.
KTEST(mtdblock, the_flush_ioctl_writes_back_and_reports_a_failed_erase)
{
	const u32 mode = BDEV_MODE_READ | BDEV_MODE_WRITE;
	mtdblock_disk_fixture f("mtdblock-test", MTD_WRITEABLE, mode);
	KTEST_ASSERT(f.bd != nullptr);
	memset(f.buffer(), 0x24, 4096);
	KTEST_EXPECT_EQ(f.transfer(WRITE, 0, 4096), 0);
	f.flash.fault = ram_flash_fault::erase_reported_failed;
	KTEST_EXPECT_EQ(blkdev_ioctl(f.bd, mode, BLOCK_FLUSH_BUFFERS, 0), -EIO);
	KTEST_EXPECT_EQ(f.flash.writes, 0);
	f.flash.fault = ram_flash_fault::none;
	KTEST_EXPECT_EQ(blkdev_ioctl(f.bd, mode, BLOCK_FLUSH_BUFFERS, 0), 0);
	KTEST_EXPECT_EQ(f.flash.writes, 1);
	KTEST_EXPECT(f.flash.holds(7, 0x24) && f.flash.holds(8, 8));
	f.close();
	KTEST_EXPECT_EQ(f.flash.erases, 2);
	KTEST_EXPECT_EQ(f.flash.writes, 1);
}

// mtdblock takes no discard, but zero-out reaches it as ordinary writes through its cache.
KTEST(mtdblock, zero_out_writes_zeroes_and_discard_is_refused)
{
	const u32 mode = BDEV_MODE_READ | BDEV_MODE_WRITE;
	mtdblock_disk_fixture f("mtdblock-test", MTD_WRITEABLE, mode);
	KTEST_ASSERT(f.bd != nullptr);
	blk_range r = {8 * 512, 16 * 512};
	KTEST_EXPECT_EQ(blkdev_ioctl(f.bd, mode, BLOCK_DISCARD, reinterpret_cast<uintptr_t>(&r)),
			-EOPNOTSUPP);
	KTEST_EXPECT_EQ(blkdev_ioctl(f.bd, mode, BLOCK_ZERO_OUT, reinterpret_cast<uintptr_t>(&r)),
			0);
	f.close();
	KTEST_EXPECT(f.flash.holds(8, 0) && f.flash.holds(23, 0));
	KTEST_EXPECT(f.flash.holds(7, 7) && f.flash.holds(24, 24));
}

} // namespace kernel
