// Block-layer helpers of the translation-layer tests and benchmarks: opening a disk as a
// file system does, moving one bio through submit_bio to its driver and back, and an
// mtdblock disk over a RAM flash device.
#pragma once

#include <kernel/block/bio.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/device/cdev.h>
#include <kernel/errno.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <ktest/mtd_ram_fixture.h>

namespace kernel {

// The disk's whole-device bdev, opened with mode, or null.
inline bdev *
blktrans_test_open(gendisk *disk, u32 mode)
{
	bdev *bd = bdget(disk_devt(disk));
	if (!bd || blkdev_get(bd, mode, nullptr))
		return nullptr;
	return bd;
}

// One bio of bytes at sector, from or into pg; its result.
inline int
blktrans_test_transfer(bdev *bd, u32 rw, u64 sector, page *pg, unsigned bytes)
{
	bio *b = bio_alloc(GFP_KERNEL, 1);
	if (!b)
		return -ENOMEM;
	b->bdev = bd;
	b->sector = sector;
	if (bio_add_page(b, pg, bytes, 0) != int(bytes)) {
		bio_put(b);
		return -EINVAL;
	}
	const int err = submit_bio_wait(rw, b);
	bio_put(b);
	return err;
}

// A registered RAM flash device with its mtdblock disk open in mode and one page to move
// data in; all of it goes at the end of the scope. bd is null when any step failed.
struct mtdblock_disk_fixture {
	static constexpr u32 FLASH_BYTES = 64 * 1024;

	ram_flash flash;
	bool added = false;
	gendisk *disk = nullptr;
	bdev *bd = nullptr;
	u32 mode;
	page *pg = nullptr;

	mtdblock_disk_fixture(const char *name, u32 flags, u32 open_mode,
			      u32 erasesize = 16 * 1024) : mode(open_mode)
	{
		if (!flash.init(name, FLASH_BYTES, erasesize, flags) || mtd_device_add(&flash.mtd))
			return;
		added = true;
		int partno = 0;
		disk = get_gendisk(MKDEV(MTD_BLOCK_MAJOR, u32(flash.mtd.index)), &partno);
		pg = kernel_pages_alloc(GFP_KERNEL, 0);
		if (disk && pg)
			bd = blktrans_test_open(disk, mode);
	}

	~mtdblock_disk_fixture()
	{
		close();
		if (pg)
			__free_page(pg);
		if (disk)
			put_disk(disk);
		if (added)
			(void)mtd_device_remove(&flash.mtd);
	}

	void
	close()
	{
		if (bd)
			blkdev_put(bd, mode);
		bd = nullptr;
	}

	u8 *buffer() { return static_cast<u8 *>(page_address(pg)); }
	int transfer(u32 rw, u64 sector, unsigned bytes)
	{
		return blktrans_test_transfer(bd, rw, sector, pg, bytes);
	}
};

} // namespace kernel
