// The test image's swap device: with the boot option "swapram=<KiB>" a RAM-backed block
// disk "swapram" of that size (whole pages) appears at start-up, for the user programs that
// switch swap on and off; "swapram=<n>%" sizes it at n per cent of the memory free when it
// is made, so that it keeps its share of a board whose image grows. Its pages are taken at
// boot, so writing a slot never allocates. Only test images carry it; the board has no
// such device.
#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/init/initcall.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/printk.h>
#include <lib/text/sscanf.h>
#include <lib/string.h>

namespace kernel {

namespace {

unsigned long swapram_pages;
unsigned long swapram_percent;
page **swapram_store;

int
swapram_option(char *text)
{
	char *end = nullptr;
	const unsigned long value = simple_strtoul(text, &end, 10);
	if (end && *end == '%')
		swapram_percent = value < 100 ? value : 99;
	else
		swapram_pages = value / 4;
	return 1;
}

void
swapram_request(block_queue *, bio *b)
{
	const bool write = bio_data_dir_write(b);
	u64 pos = b->sector * 512;
	int error = 0;
	bio_for_each_segment(b, [&](const bvec &seg) {
		u8 *mem = static_cast<u8 *>(page_address(seg.page)) + seg.offset;
		for (u32 done = 0; done < seg.len;) {
			const u64 index = pos >> 12;
			const u32 at = u32(pos & 4095);
			const u32 n = seg.len - done < 4096 - at ? seg.len - done : 4096 - at;
			if (index >= swapram_pages) {
				error = -EIO;
				return;
			}
			u8 *store = static_cast<u8 *>(page_address(swapram_store[index])) + at;
			if (write)
				memcpy(store, mem + done, n);
			else
				memcpy(mem + done, store, n);
			done += n;
			pos += n;
		}
	});
	bio_endio(b, error);
}

const block_driver_operations swapram_ops = {};

int
swapram_init()
{
	if (swapram_percent)
		swapram_pages = (unsigned long)global_page_state(NR_FREE_PAGES) * swapram_percent / 100;
	if (!swapram_pages)
		return 0;
	swapram_store = static_cast<page **>(vzalloc(swapram_pages * sizeof(page *)));
	const int major = register_blkdev(0, "swapram");
	block_queue *queue = blk_alloc_queue(GFP_KERNEL);
	gendisk *disk = alloc_disk(1);
	if (!swapram_store || major <= 0 || !queue || !disk)
		return -ENOMEM;
	for (unsigned long i = 0; i < swapram_pages; i++) {
		swapram_store[i] = kernel_pages_alloc(GFP_KERNEL | __GFP_ZERO, 0);
		if (!swapram_store[i])
			return -ENOMEM;
	}
	blk_queue_make_request(queue, swapram_request);
	disk->major = major;
	disk->first_minor = 0;
	disk->fops = &swapram_ops;
	disk->queue = queue;
	strlcpy(disk->disk_name, "swapram", sizeof disk->disk_name);
	set_capacity(disk, u64(swapram_pages) * 8);
	add_disk(disk);
	return 0;
}

} // namespace

boot_option_register(swapram, "swapram=", swapram_option);
device_initcall(swapram_init);

} // namespace kernel
