// Range operations on a block device: discard, write-same and zero-out. Each cuts the range
// into bios that respect the queue's limits, submits them as one batch and waits for all of
// them. Zero-out uses write-same when the device has it and ordinary writes otherwise.
//
// The completion hook runs in whatever context the driver completes in; it touches only the
// batch's atomic count and flags and its completion.
#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/block/genhd.h>
#include <kernel/errno.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/page.h>
#include <kernel/printk/printk.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/cond_resched.h>
#include <lib/atomic.h>
#include <lib/div64.h>

namespace kernel {

namespace {

// One batch, on the caller's stack: bios outstanding plus one, and whether all went well.
struct bio_batch {
	atomic_t done;
	atomic_t uptodate;
	completion *wait;
};

constexpr u32 DISCARD_MAX_PIECE = 0x7fffff;
constexpr unsigned ZEROOUT_MAX_VECS = 256;
constexpr unsigned ZEROOUT_VEC_SECTORS = 8;

void
batch_init(bio_batch *bb, completion *wait)
{
	atomic_set(&bb->done, 1);
	atomic_set(&bb->uptodate, 1);
	init_completion(wait);
	bb->wait = wait;
}

// A discard the device turned down is not a failure: the sectors are simply kept. For a
// write, a refusal means nothing was written and must reach the caller.
void
batch_end(bio *b, int error, bool refusal_is_failure)
{
	auto *bb = static_cast<bio_batch *>(b->private_data);
	if (error && (error != -EOPNOTSUPP || refusal_is_failure))
		atomic_set(&bb->uptodate, 0);
	if (atomic_dec_and_test(&bb->done))
		complete(bb->wait);
	bio_put(b);
}

void
batch_discard_done(bio *b, int error)
{
	batch_end(b, error, false);
}

void
batch_write_done(bio *b, int error)
{
	batch_end(b, error, true);
}

void
batch_add(bio_batch *bb, bio *b, bdev *bd, u64 sector, bio_end_io_t done)
{
	b->sector = sector;
	b->bdev = bd;
	b->end_io = done;
	b->private_data = bb;
	atomic_inc(&bb->done);
}

// Takes the initial count off and sleeps until the last bio is back; failure gives fail.
int
batch_wait(bio_batch *bb, int ret, int fail)
{
	if (!atomic_dec_and_test(&bb->done))
		wait_for_completion_io(bb->wait);
	if (!atomic_read(&bb->uptodate))
		return fail;
	return ret;
}

// The alignment of bd's discard ranges in sectors: a partition has its own.
u32
discard_alignment_sectors(bdev *bd, const block_queue *q)
{
	if (bd->part && bd->part->partno)
		return bd->part->discard_alignment >> 9;
	return q->limits.discard_alignment >> 9;
}

u64
logical_block_bytes(const block_queue *q)
{
	return q->limits.logical_block_size ? q->limits.logical_block_size : 512;
}

} // namespace

int
blkdev_issue_discard(bdev *bd, u64 sector, u64 nr_sects, gfp_t gfp, unsigned long flags)
{
	block_queue *q = bdev_get_queue(bd);
	if (!q)
		return -ENXIO;
	if (!(q->flags & QUEUE_DISCARD))
		return -EOPNOTSUPP;
	u32 granularity = q->limits.discard_granularity >> 9;
	if (!granularity)
		granularity = 1;
	const u32 alignment = discard_alignment_sectors(bd, q) % granularity;
	u32 max_piece = q->limits.max_discard_sectors < DISCARD_MAX_PIECE
				? q->limits.max_discard_sectors
				: u32(DISCARD_MAX_PIECE);
	max_piece -= max_piece % granularity;
	if (!max_piece)
		return -EOPNOTSUPP;
	u32 rw = CMD_WRITE | CMD_DISCARD;
	if (flags & BLKDEV_DISCARD_SECURE) {
		if (!(q->flags & QUEUE_SECDISCARD))
			return -EOPNOTSUPP;
		rw |= CMD_SECURE;
	}
	completion wait;
	bio_batch bb;
	batch_init(&bb, &wait);
	int ret = 0;
	blk_plug plug;
	blk_start_plug(&plug);
	while (nr_sects) {
		bio *b = bio_alloc(gfp, 1);
		if (!b) {
			ret = -ENOMEM;
			break;
		}
		u64 piece = nr_sects < max_piece ? nr_sects : max_piece;
		const u64 end = sector + piece;
		// Pieces that stop short of the range end on the device's discard boundaries.
		u32 rem;
		(void)div_u64_rem(end, granularity, &rem);
		if (piece < nr_sects && rem != alignment) {
			const u64 aligned =
				div_u64(end - alignment, granularity) * granularity + alignment;
			piece = aligned - sector;
		}
		batch_add(&bb, b, bd, sector, batch_discard_done);
		b->size = u32(piece << 9);
		nr_sects -= piece;
		sector += piece;
		submit_bio(rw, b);
		// A whole-device discard takes long.
		(void)_cond_resched();
	}
	blk_finish_plug(&plug);
	return batch_wait(&bb, ret, -EIO);
}

int
blkdev_issue_write_same(bdev *bd, u64 sector, u64 nr_sects, gfp_t gfp, page *pg)
{
	block_queue *q = bdev_get_queue(bd);
	if (!q)
		return -ENXIO;
	const u64 max_piece = q->limits.max_write_same_sectors;
	if (!max_piece)
		return -EOPNOTSUPP;
	completion wait;
	bio_batch bb;
	batch_init(&bb, &wait);
	int ret = 0;
	while (nr_sects) {
		bio *b = bio_alloc(gfp, 1);
		if (!b) {
			ret = -ENOMEM;
			break;
		}
		const u64 piece = nr_sects < max_piece ? nr_sects : max_piece;
		batch_add(&bb, b, bd, sector, batch_write_done);
		b->vecs[0].page = pg;
		b->vecs[0].offset = 0;
		b->vecs[0].len = u32(logical_block_bytes(q));
		b->vec_count = 1;
		b->size = u32(piece << 9);
		nr_sects -= piece;
		sector += piece;
		submit_bio(CMD_WRITE | CMD_WRITE_SAME, b);
	}
	return batch_wait(&bb, ret, -ENOTSUPP);
}

namespace {

// Zeroes by ordinary writes of the zero page, as many pages a bio as the queue takes.
int
zeroout_by_writes(bdev *bd, u64 sector, u64 nr_sects, gfp_t gfp)
{
	page *zero = zero_page_for(0);
	completion wait;
	bio_batch bb;
	batch_init(&bb, &wait);
	int ret = 0;
	while (nr_sects) {
		const unsigned vecs =
			unsigned(nr_sects < ZEROOUT_MAX_VECS ? nr_sects : ZEROOUT_MAX_VECS);
		bio *b = bio_alloc(gfp, vecs);
		if (!b) {
			ret = -ENOMEM;
			break;
		}
		batch_add(&bb, b, bd, sector, batch_write_done);
		while (nr_sects) {
			const u64 sectors =
				nr_sects < ZEROOUT_VEC_SECTORS ? nr_sects : ZEROOUT_VEC_SECTORS;
			const unsigned want = unsigned(sectors << 9);
			const unsigned took = unsigned(bio_add_page(b, zero, want, 0));
			nr_sects -= took >> 9;
			sector += took >> 9;
			if (took < want)
				break;
		}
		if (!b->size) {
			// Not even one page fits: the queue cannot take this range at all.
			bio_endio(b, -EIO);
			break;
		}
		submit_bio(CMD_WRITE, b);
	}
	return batch_wait(&bb, ret, -EIO);
}

} // namespace

int
blkdev_issue_zeroout(bdev *bd, u64 sector, u64 nr_sects, gfp_t gfp)
{
	block_queue *q = bdev_get_queue(bd);
	if (q && q->limits.max_write_same_sectors) {
		if (!blkdev_issue_write_same(bd, sector, nr_sects, gfp, zero_page_for(0)))
			return 0;
		char name[BDEVNAME_SIZE];
		printk(KERN_ERR "%s: WRITE SAME failed. Manually zeroing.\n", bdevname(bd, name));
	}
	return zeroout_by_writes(bd, sector, nr_sects, gfp);
}

} // namespace kernel
