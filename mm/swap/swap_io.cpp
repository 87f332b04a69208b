// Page I/O to swap slots: a slot's page is offered to the device's own page operation
// first and otherwise travels in a one-page bio to the slot's device block (the extents
// give it). A failed write leaves the page dirty in the swap cache, so its data stays in
// memory and the page is written again later; the area counts the failure.
#include <kernel/block/bio.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/mm/mm_types.h>
#include <kernel/pagecache/pagemap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/printk/printk.h>

#include "swap_internal.h"

namespace kernel {

namespace {

constexpr unsigned SECTORS_PER_PAGE = 8;

unsigned
device_major(const bdev *bd)
{
	return bd->dev >> 20;
}

unsigned
device_minor(const bdev *bd)
{
	return bd->dev & 0xfffff;
}

bio *
swap_bio_build(gfp_t gfp, page *pg, bio_end_io_t done)
{
	bio *b = bio_alloc(gfp, 1);
	if (!b)
		return nullptr;
	bdev *device;
	b->sector = swap_entry_sector(u32(pg->private_), &device) * SECTORS_PER_PAGE;
	b->bdev = device;
	b->end_io = done;
	b->private_data = pg;
	if (bio_add_page(b, pg, 4096, 0) != 4096) {
		bio_put(b);
		return nullptr;
	}
	return b;
}

// The device sector of a page's slot (a bio's own sector has moved on once it ended).
unsigned long long
slot_sector(page *pg)
{
	bdev *device;
	return (unsigned long long)(swap_entry_sector(u32(pg->private_), &device) * SECTORS_PER_PAGE);
}

void
swap_write_done(bio *b, int error)
{
	auto *pg = static_cast<page *>(b->private_data);
	if (error || !bio_flagged(b, BIO_UPTODATE)) {
		swap_page_write_failed(pg);
		printk(KERN_ALERT "Write-error on swap-device (%u:%u:%llu)\n", device_major(b->bdev),
		       device_minor(b->bdev), slot_sector(pg));
	}
	end_page_writeback(pg);
	bio_put(b);
}

void
swap_read_done(bio *b, int error)
{
	auto *pg = static_cast<page *>(b->private_data);
	if (error || !bio_flagged(b, BIO_UPTODATE)) {
		page_flag_set(pg, PG_error);
		page_flag_clear(pg, PG_uptodate);
		printk(KERN_ALERT "Read-error on swap-device (%u:%u:%llu)\n", device_major(b->bdev),
		       device_minor(b->bdev), slot_sector(pg));
	} else {
		page_flag_set(pg, PG_uptodate);
		// A device that forgets freed slots holds no copy once this page has it.
		const u32 entry = u32(pg->private_);
		swap_info *si = swap_area_of(entry);
		const block_driver_operations *ops = b->bdev->disk ? b->bdev->disk->fops : nullptr;
		if (page_flag_test(pg, PG_swapcache) && si && (si->flags & SWP_BLOCKDEV) && ops &&
		    ops->swap_slot_free_notify) {
			(void)set_page_dirty(pg);
			ops->swap_slot_free_notify(b->bdev, swap_entry_offset(entry));
		}
	}
	unlock_page(pg);
	bio_put(b);
}

} // namespace

// Keeps a page whose write failed: dirty, in memory, out of reclaim's rotation.
void
swap_page_write_failed(page *pg)
{
	page_flag_set(pg, PG_error);
	(void)set_page_dirty(pg);
	page_flag_clear(pg, PG_reclaim);
	swap_lock_guard guard;
	if (swap_info *si = swap_area_of(u32(pg->private_)))
		si->write_errors++;
}

int
swap_page_write(page *pg, writeback_control *wbc)
{
	if (swap_page_try_free(pg)) {
		unlock_page(pg);
		return 0;
	}
	writeback_control none = {};
	if (!wbc)
		wbc = &none;
	bdev *device;
	const u64 block = swap_entry_sector(u32(pg->private_), &device);
	if (!bdev_write_page(device, block * SECTORS_PER_PAGE, pg, wbc))
		return 0;
	bio *b = swap_bio_build(GFP_NOIO, pg, swap_write_done);
	if (!b) {
		(void)set_page_dirty(pg);
		unlock_page(pg);
		return -ENOMEM;
	}
	const u32 rw = wbc->sync_mode == WB_SYNC_ALL ? CMD_SYNC_WRITE : WRITE;
	(void)test_set_page_writeback(pg);
	unlock_page(pg);
	submit_bio(rw, b);
	return 0;
}

int
swap_page_read(page *pg)
{
	bdev *device;
	const u64 block = swap_entry_sector(u32(pg->private_), &device);
	if (!bdev_read_page(device, block * SECTORS_PER_PAGE, pg))
		return 0;
	bio *b = swap_bio_build(GFP_KERNEL, pg, swap_read_done);
	if (!b) {
		unlock_page(pg);
		return -ENOMEM;
	}
	submit_bio(READ, b);
	return 0;
}

} // namespace kernel
