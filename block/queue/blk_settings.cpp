// Queue limits and driver hooks: what a driver sets while it builds its queue, and the
// stacking of limits for devices made of other devices.
#include "../blk.h"

#include <kernel/errno.h>

#include <asm/setup.h>
#include <kernel/block/genhd.h>
#include <kernel/init/initcall.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/div64.h>

namespace kernel {

// Sets up a queue's limits and driver hooks, and folds the limits of lower devices into those of a
// device stacked on them. blk_queue_make_request resets the limits to defaults, so the limit
// setters have to run after it. The block-size setters keep logical size <= physical size <=
// minimum I/O size by raising the larger fields when a smaller one grows. blk_stack_limits does
// the merging, and the functions after it only find the two limit sets and the start sector.
// Nothing here takes a lock, so callers must keep the queue from being used or changed meanwhile.
u32 blk_max_low_pfn;
u32 blk_max_pfn;

namespace {

// All memory is low memory here, so the two limits agree and nothing is bounced.
__init int
blk_settings_init()
{
	// Both variables hold the number of the last frame, hence one less than the count.
	blk_max_low_pfn = max_low_pfn - 1;
	blk_max_pfn = max_pfn - 1;
	return 0;
}
// Until this has run both variables are zero, and blk_queue_make_request copies blk_max_low_pfn
// into each queue it sets up.
subsys_initcall(blk_settings_init);

} // namespace

void blk_queue_prep_rq(block_queue *queue, prep_rq_fn fn) { queue->prep_rq = fn; }
void blk_queue_unprep_rq(block_queue *queue, unprep_rq_fn fn) { queue->unprep_rq = fn; }
void blk_queue_merge_bvec(block_queue *queue, merge_bvec_fn fn) { queue->merge_bvec = fn; }
void blk_queue_softirq_done(block_queue *queue, softirq_done_fn fn) { queue->softirq_done = fn; }
void blk_queue_rq_timed_out(block_queue *queue, rq_timed_out_fn fn) { queue->rq_timed_out = fn; }
void blk_queue_lld_busy(block_queue *queue, lld_busy_fn fn) { queue->lld_busy = fn; }
void blk_queue_rq_timeout(block_queue *queue, unsigned timeout) { queue->rq_timeout = timeout; }

// Conservative values for a driver that sets nothing. Zero in the discard and write-same fields
// means unsupported; zero in optimal_io_size means no preference.
void
blk_set_default_limits(block_limits *lim)
{
	lim->max_segments = 128;
	lim->max_integrity_segments = 0;
	lim->segment_boundary_mask = 0xffffffff;
	lim->max_segment_size = 65536;
	lim->max_sectors = lim->max_hw_sectors = 255;
	lim->chunk_sectors = 0;
	lim->max_write_same_sectors = 0;
	lim->max_discard_sectors = 0;
	lim->discard_granularity = 0;
	lim->discard_alignment = 0;
	lim->discard_misaligned = 0;
	lim->discard_zeroes_data = 0;
	lim->logical_block_size = lim->physical_block_size = lim->minimum_io_size = 512;
	lim->bounce_limit = 0xffffffff;
	lim->alignment_offset = 0;
	lim->optimal_io_size = 0;
	lim->misaligned = 0;
	lim->cluster = 1;
}

// Starting point for a stacked device, before blk_stack_limits is called for each lower one.
// Fields merged by minimum begin at their maximum, so the first lower device's value wins: 0xffff
// segments against 128 gives 128. With the plain defaults a stack could never exceed 255 sectors,
// even over faster devices.
void
blk_set_stacking_limits(block_limits *lim)
{
	blk_set_default_limits(lim);
	// Inherit whatever the bottom devices allow.
	lim->discard_zeroes_data = 1;
	lim->max_segments = 0xffff;
	lim->max_hw_sectors = 0xffffffff;
	lim->max_segment_size = 0xffffffff;
	lim->max_sectors = 0xffffffff;
	lim->max_write_same_sectors = 0xffffffff;
}

// Derives the two congestion thresholds from nr_requests. With 128 requests the on mark is 128 -
// 16 + 1 = 113 and the off mark 128 - (16 + 8 + 1) = 103; the gap stops the state from flipping on
// every request. With 4 requests the on mark would be 5, so it is held at 4, and the off mark is
// 3. Call it again after any change to nr_requests.
void
recompute_congestion(block_queue *queue)
{
	u32 n = queue->nr_requests;
	u32 on = n - n / 8 + 1;
	queue->congestion_on = on < n ? on : n;
	u32 off_minus = n / 8 + n / 16 + 1;
	queue->congestion_off = n > off_minus ? n - off_minus : 1;
	if (queue->congestion_off < 1)
		queue->congestion_off = 1;
}

// Overwrites limits set earlier, so it belongs at the start of queue setup. The hooks stored by
// the one-line setters above are left alone.
void
blk_queue_make_request(block_queue *queue, make_request_fn fn)
{
	queue->nr_requests = 128;
	queue->make_request = fn;
	blk_queue_dma_alignment(queue, 511);
	// Reads nr_requests, so the count must be stored before this.
	recompute_congestion(queue);
	queue->nr_batching = 32;
	blk_set_default_limits(&queue->limits);
	// Every page is in low memory here, so nothing is ever bounced.
	queue->limits.bounce_limit = blk_max_low_pfn;
	queue->bounce_gfp = GFP_NOIO;
}

void
blk_queue_bounce_limit(block_queue *queue, u64 max_addr)
{
	// Byte address to 4096-byte frame number: 0xffffffff becomes 0xfffff. The result is cut to 32
	// bits, so an all-ones 64-bit address becomes 0xffffffff.
	u32 frame = u32(max_addr >> 12);
	queue->bounce_gfp = GFP_NOIO;
	queue->limits.bounce_limit = frame;
	// There is no DMA zone: the zone flag would select nothing different.
}

namespace {

// A driver's value below what the layer can work with is raised, with a note.
unsigned
at_least(unsigned value, unsigned minimum, const char *name)
{
	// The raised value is returned rather than an error, so a driver that asks for too little
	// still gets a working queue.
	if (value >= minimum)
		return value;
	printk(KERN_INFO "%s: set to minimum %d\n", name, int(minimum));
	return minimum;
}

} // namespace

void
blk_limits_max_hw_sectors(block_limits *lim, unsigned max_hw_sectors)
{
	// One 4096-byte page.
	max_hw_sectors = at_least(max_hw_sectors, 8, "blk_limits_max_hw_sectors");
	lim->max_hw_sectors = max_hw_sectors;
	// max_hw_sectors keeps what the hardware can do, while max_sectors, the size in use, starts at
	// no more than 1024 sectors (512 KiB). A driver passing 65535 gets 65535 and 1024; one passing
	// 255 gets 255 for both. User space can later move max_sectors up to the hardware value
	// through sysfs.
	lim->max_sectors = max_hw_sectors < 1024 ? max_hw_sectors : 1024;
}

void
blk_queue_max_hw_sectors(block_queue *queue, unsigned max_hw_sectors)
{
	blk_limits_max_hw_sectors(&queue->limits, max_hw_sectors);
}

void
blk_queue_chunk_sectors(block_queue *queue, unsigned chunk_sectors)
{
	// Clearing the lowest set bit leaves zero only for a power of two: 128 & 127 is 0, 96 & 95 is
	// 64. Zero would pass that test, so it is refused separately.
	if (!chunk_sectors || (chunk_sectors & (chunk_sectors - 1)))
		panic("block/blk-settings: chunk_sectors %u is not a power of two", chunk_sectors);
	queue->limits.chunk_sectors = chunk_sectors;
}

void blk_queue_max_discard_sectors(block_queue *queue, unsigned sectors)
{
	queue->limits.max_discard_sectors = sectors;
}

void blk_queue_max_write_same_sectors(block_queue *queue, unsigned sectors)
{
	queue->limits.max_write_same_sectors = sectors;
}

void
blk_queue_max_segments(block_queue *queue, unsigned short max_segments)
{
	queue->limits.max_segments = u16(at_least(max_segments, 1, "blk_queue_max_segments"));
}

void
blk_queue_max_segment_size(block_queue *queue, unsigned max_size)
{
	queue->limits.max_segment_size = at_least(max_size, 4096, "blk_queue_max_segment_size");
}

// The mask is a boundary size minus one: 0xffff keeps a segment from crossing a 64 KiB line.
// Anything under 4095 would split a single page.
void
blk_queue_segment_boundary(block_queue *queue, unsigned long mask)
{
	if (mask < 4095) {
		mask = 4095;
		printk(KERN_INFO "%s: set to minimum %lx\n", "blk_queue_segment_boundary", mask);
	}
	queue->limits.segment_boundary_mask = u32(mask);
}

// Growing the logical size pulls the other two sizes up with it: 4096 on a default queue makes all
// three 4096. Shrinking it again does not bring them back down.
void
blk_queue_logical_block_size(block_queue *queue, unsigned short size)
{
	block_limits *lim = &queue->limits;
	lim->logical_block_size = size;
	if (lim->physical_block_size < size)
		lim->physical_block_size = size;
	if (lim->minimum_io_size < lim->physical_block_size)
		lim->minimum_io_size = lim->physical_block_size;
}

void
blk_queue_physical_block_size(block_queue *queue, unsigned size)
{
	block_limits *lim = &queue->limits;
	lim->physical_block_size = size;
	// The physical size may not be below the logical one, so a driver that sets 512 on a queue
	// with 4096-byte logical blocks ends up with 4096.
	if (lim->physical_block_size < lim->logical_block_size)
		lim->physical_block_size = lim->logical_block_size;
	if (lim->minimum_io_size < lim->physical_block_size)
		lim->minimum_io_size = lim->physical_block_size;
}

void
blk_queue_alignment_offset(block_queue *queue, unsigned offset)
{
	// Keeps the offset within one physical block, which works as a modulo because that size is a
	// power of two. Set the physical size first: 3584 survives with 4096-byte blocks, but is
	// masked to 0 while the size is still 512.
	queue->limits.alignment_offset = offset & (queue->limits.physical_block_size - 1);
	queue->limits.misaligned = 0;
}

void
blk_limits_io_min(block_limits *lim, unsigned min)
{
	lim->minimum_io_size = min;
	if (lim->minimum_io_size < lim->logical_block_size)
		lim->minimum_io_size = lim->logical_block_size;
	if (lim->minimum_io_size < lim->physical_block_size)
		lim->minimum_io_size = lim->physical_block_size;
}

void blk_queue_io_min(block_queue *queue, unsigned min) { blk_limits_io_min(&queue->limits, min); }
void blk_limits_io_opt(block_limits *lim, unsigned opt) { lim->optimal_io_size = opt; }
void blk_queue_io_opt(block_queue *queue, unsigned opt) { blk_limits_io_opt(&queue->limits, opt); }
void blk_queue_dma_pad(block_queue *queue, unsigned mask) { queue->dma_pad_mask = mask; }

// Only ever widens the mask, so a requirement set earlier still holds; blk_queue_dma_pad replaces
// it outright.
void
blk_queue_update_dma_pad(block_queue *queue, unsigned mask)
{
	if (mask > queue->dma_pad_mask)
		queue->dma_pad_mask = mask;
}

void blk_queue_dma_alignment(block_queue *queue, int mask) { queue->dma_alignment = u32(mask); }

void
blk_queue_update_dma_alignment(block_queue *queue, int mask)
{
	if (mask > 4096)
		panic("block/blk-settings: DMA alignment mask %d above a page", mask);
	if (u32(mask) > queue->dma_alignment)
		queue->dma_alignment = u32(mask);
}

// Gives up one segment to hold the drain buffer, so 128 becomes 127. Set the segment limit before
// calling this, because a later blk_queue_max_segments would overwrite the reduced count. The
// buffer is stored by pointer, so it must outlive its use by the queue.
int
blk_queue_dma_drain(block_queue *queue, dma_drain_needed_fn fn, void *buf, unsigned size)
{
	if (queue->limits.max_segments < 2)
		return -EINVAL;
	// Room for the drain segment.
	queue->limits.max_segments--;
	queue->dma_drain_needed = fn;
	queue->dma_drain_buffer = buf;
	queue->dma_drain_size = size;
	return 0;
}

void blk_queue_flush_queueable(block_queue *queue, bool queueable)
{
	queue->flush_not_queueable = !queueable;
}

void
blk_queue_flush(block_queue *queue, unsigned flush)
{
	// Static, so each warning appears once per boot and not once per queue.
	static bool warned_bits, warned_fua;
	if ((flush & ~(CMD_FLUSH | CMD_FUA)) && !warned_bits) {
		warned_bits = true;
		warn_slowpath_null("block/blk-settings", __LINE__);
	}
	// FUA without FLUSH is not accepted: the bit is dropped and the queue ends up with no flush
	// support at all.
	if ((flush & (CMD_FLUSH | CMD_FUA)) == CMD_FUA) {
		if (!warned_fua) {
			warned_fua = true;
			warn_slowpath_null("block/blk-settings", __LINE__);
		}
		flush &= ~CMD_FUA;
	}
	queue->flush_flags = flush & (CMD_FLUSH | CMD_FUA);
}

namespace {

// Zero stands for "no limit given", so it loses to any real value; a plain minimum would let it
// win.
u32
min_not_zero(u32 a, u32 b)
{
	if (!a)
		return b;
	if (!b)
		return a;
	return a < b ? a : b;
}

u32
gcd32(u32 a, u32 b)
{
	while (b) {
		u32 t = a % b;
		a = b;
		b = t;
	}
	return a;
}

u32
lcm32(u32 a, u32 b)
{
	if (!a || !b)
		return a ? a : b;
	// Dividing before multiplying keeps the intermediate value no larger than the result: for 4
	// and 6 it is 4 / 2 * 6 = 12. A zero input was handled above, since it means the other side
	// decides.
	return a / gcd32(a, b) * b;
}

u32 max32(u32 a, u32 b) { return a > b ? a : b; }

// The start reduced modulo a sector count (a 64-by-32 division).
u32
start_mod(u64 start, u32 sectors)
{
	u32 rem = 0;
	if (sectors)
		(void)div_u64_rem(start, sectors, &rem);
	return rem;
}

// Two spans misalign when the larger is not a multiple of the smaller.
bool
spans_misaligned(u32 top, u32 bottom)
{
	u32 big = max32(top, bottom), small = top < bottom ? top : bottom;
	return small && big % small;
}

} // namespace

// Merges b into t, where start is the sector of b at which t's data begins. The result is 0, or -1
// when the two do not line up; t is fully merged in both cases, so -1 is a warning and not a
// failure. A misaligned flag inherited from b does not by itself give -1.
int
blk_stack_limits(block_limits *t, const block_limits *b, u64 start)
{
	int ret = 0;
	t->max_sectors = min_not_zero(t->max_sectors, b->max_sectors);
	t->max_hw_sectors = min_not_zero(t->max_hw_sectors, b->max_hw_sectors);
	t->bounce_limit = min_not_zero(t->bounce_limit, b->bounce_limit);
	t->segment_boundary_mask = min_not_zero(t->segment_boundary_mask, b->segment_boundary_mask);
	t->max_segments = u16(min_not_zero(t->max_segments, b->max_segments));
	t->max_integrity_segments = u16(min_not_zero(t->max_integrity_segments,
						      b->max_integrity_segments));
	t->max_segment_size = min_not_zero(t->max_segment_size, b->max_segment_size);
	// A plain minimum on purpose: one lower device with zero must turn write-same off for the
	// whole stack.
	t->max_write_same_sectors = t->max_write_same_sectors < b->max_write_same_sectors ?
		t->max_write_same_sectors : b->max_write_same_sectors;
	t->misaligned |= b->misaligned;

	// Becomes a divisor below, so b needs a nonzero physical or minimum I/O size.
	u32 granularity = max32(b->physical_block_size, b->minimum_io_size);
	// Distance in bytes from start to b's next aligned boundary. With 4096-byte blocks and start
	// 63, 63 % 8 = 7 sectors, so (4096 + 0 - 3584) % 4096 = 512: sector 64 is the aligned one.
	// Adding the granularity first keeps the unsigned subtraction from wrapping.
	u32 alignment = (granularity + b->alignment_offset -
			 start_mod(start, granularity >> 9) * 512) % granularity;
	if (t->alignment_offset != alignment) {
		u32 top = max32(t->physical_block_size, t->minimum_io_size) + t->alignment_offset;
		u32 bottom = max32(b->physical_block_size, b->minimum_io_size) + alignment;
		// Continuing that example, a top of 4096 bytes with offset 0 meets 4096 + 512 = 4608; 4608
		// % 4096 is 512, so the stack is misaligned. A top still at 512 bytes divides 4608 evenly
		// and passes.
		if (spans_misaligned(top, bottom)) {
			t->misaligned = 1;
			ret = -1;
		}
	}

	t->logical_block_size = u16(max32(t->logical_block_size, b->logical_block_size));
	t->physical_block_size = max32(t->physical_block_size, b->physical_block_size);
	t->minimum_io_size = max32(t->minimum_io_size, b->minimum_io_size);
	// The least common multiple gives a size that is whole for both devices: 65536 and 196608 give
	// 196608. If one side has no preference the other's is taken.
	t->optimal_io_size = lcm32(t->optimal_io_size, b->optimal_io_size);
	t->cluster &= b->cluster;
	t->discard_zeroes_data &= b->discard_zeroes_data;

	// The next three checks run in this order because each divides by a size the earlier ones may
	// have replaced. A size that does not fit falls back to the one below it, and the optimal size
	// falls back to 0, no preference.
	if (t->physical_block_size % t->logical_block_size) {
		t->physical_block_size = t->logical_block_size;
		t->misaligned = 1;
		ret = -1;
	}
	if (t->minimum_io_size % t->physical_block_size) {
		t->minimum_io_size = t->physical_block_size;
		t->misaligned = 1;
		ret = -1;
	}
	if (t->optimal_io_size % t->physical_block_size) {
		t->optimal_io_size = 0;
		t->misaligned = 1;
		ret = -1;
	}
	t->partial_stripes_expensive = u8(max32(t->partial_stripes_expensive,
						b->partial_stripes_expensive));

	// Needs the final physical and minimum sizes, so it follows the repairs above.
	t->alignment_offset = lcm32(t->alignment_offset, alignment) %
		max32(t->physical_block_size, t->minimum_io_size);
	if (t->alignment_offset % t->logical_block_size) {
		t->misaligned = 1;
		ret = -1;
	}

	// A lower device without discard support leaves the top's discard limits as they are.
	if (b->discard_granularity) {
		u32 offset = 0;
		if (b->max_discard_sectors && b->discard_granularity >= 512) {
			u32 g = b->discard_granularity >> 9;
			// Same calculation as for alignment, but in sectors: a 1 MiB granularity is 2048
			// sectors, and start 63 gives (2048 - 63) % 2048 = 1985 sectors, or 1016320 bytes. A
			// mismatch only sets discard_misaligned and does not change the return value.
			offset = ((g + (b->discard_alignment >> 9) - start_mod(start, g)) % g) * 512;
		}
		if (t->discard_granularity && t->discard_alignment != offset &&
		    spans_misaligned(t->discard_granularity + t->discard_alignment,
				     b->discard_granularity + offset))
			t->discard_misaligned = 1;
		t->max_discard_sectors = min_not_zero(t->max_discard_sectors,
						      b->max_discard_sectors);
		t->discard_granularity = max32(t->discard_granularity, b->discard_granularity);
		// The granularity is nonzero by now, because b's was and the larger of the two was kept.
		t->discard_alignment = lcm32(t->discard_alignment, offset) %
			t->discard_granularity;
	}
	return ret;
}

void
blk_queue_stack_limits(block_queue *top, block_queue *bottom)
{
	(void)blk_stack_limits(&top->limits, &bottom->limits, 0);
}

int
bdev_stack_limits(block_limits *top, bdev *bdev, u64 start)
{
	block_queue *bottom = bdev_get_queue(bdev);
	// start counts from the beginning of bdev, while the limits belong to its queue, so the
	// device's own start sector is added.
	return blk_stack_limits(top, &bottom->limits, start + bdev_start_sector(bdev));
}

void
disk_stack_limits(gendisk *disk, bdev *bdev, u64 offset)
{
	// offset is in bytes and is turned into sectors here. Misalignment is only logged, since the
	// merged limits are already in place.
	if (bdev_stack_limits(&disk->queue->limits, bdev, offset >> 9) < 0) {
		char name[BDEVNAME_SIZE];
		printk(KERN_NOTICE "%s: Warning: Device %s is misaligned\n", disk->disk_name,
		       bdevname(bdev, name));
	}
}

} // namespace kernel
