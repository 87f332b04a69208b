// What a request costs on each path: a synchronous 4 KiB read bio (no page cache) through
// the multi-queue RAM test disk and through the request-function RAM test disk, and one
// tag get plus put of the multi-queue allocator. Both disks copy the same page.
#include <kernel/block/bio.h>
#include <kernel/block/blk_mq.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/kbench.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <ktest/tdisk.h>
#include <ktest/tmq.h>
#include <lib/err.h>

#include "mq.h"

namespace kernel {

namespace {

constexpr u32 READS = 200;
constexpr u32 TAG_ROUNDS = 1000;
constexpr u32 RW = BDEV_MODE_READ | BDEV_MODE_WRITE;

// READS reads of one page spread over the disk: how many succeeded.
u32
read_loop(gendisk *disk)
{
	bdev *bd = blkdev_get_by_dev(disk_devt(disk), RW, nullptr);
	if (IS_ERR(bd))
		return 0;
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	bio *b = pg ? bio_alloc(GFP_KERNEL, 1) : nullptr;
	u32 done = 0;
	if (b) {
		kbench_setup_done();
		for (u32 i = 0; i < READS; i++) {
			bio_reset(b);
			b->bdev = bd;
			b->sector = (i % 64) * 8;
			(void)bio_add_page(b, pg, 4096, 0);
			done += submit_bio_wait(READ | CMD_SYNC, b) == 0;
		}
		kbench_teardown_begins();
		bio_put(b);
	}
	if (pg)
		__free_page(pg);
	blkdev_put(bd, RW);
	return done;
}

} // namespace

KBENCH(block_mq_read_4k, "read")
{
	tmq_config c;
	tmq *t = tmq_create(c, nullptr);
	if (!t)
		return 0;
	const u32 done = read_loop(tmq_gendisk(t));
	tmq_destroy(t);
	return done;
}

KBENCH(block_rq_read_4k, "read")
{
	tdisk_config c;
	tdisk *t = tdisk_create(c);
	if (!t)
		return 0;
	const u32 done = read_loop(tdisk_gendisk(t));
	tdisk_destroy(t);
	return done;
}

KBENCH(block_mq_tag_get_put, "tag")
{
	mq_tag_map *tags = mq_tag_map_create(64, 1, -1);
	if (!tags)
		return 0;
	mq_hw_context hctx = {};
	hctx.tags = tags;
	mq_sw_context ctx = {};
	mq_alloc_data data = {nullptr, 0, false, &ctx, &hctx};
	u32 done = 0;
	kbench_setup_done();
	for (u32 i = 0; i < TAG_ROUNDS; i++) {
		const u32 tag = mq_tag_get(&data);
		if (tag == MQ_TAG_FAIL)
			break;
		mq_tag_put(&hctx, tag, &ctx.last_tag);
		done++;
	}
	kbench_teardown_begins();
	mq_tag_map_free(tags);
	return done;
}

} // namespace kernel
