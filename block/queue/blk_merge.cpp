// Physical segments and merging. A driver takes a request as a scatter list, so a request may
// hold no more segments and sectors than its queue's limits say. Pieces of memory that are
// physically contiguous, within the segment size and on the same side of a boundary share one
// segment; a bio joins a request, and two requests join, only within those limits.
#include "../blk.h"

#include <kernel/errno.h>

#include <kernel/block/block_device.h>
#include <kernel/block/elevator.h>
#include <kernel/block/genhd.h>
#include <kernel/mm/page.h>
#include <kernel/mm/scatterlist.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/time/jiffies.h>
#include <lib/string.h>

namespace kernel {

namespace {

// Requests grow here within their queue's limits and are then turned into scatter lists. For a
// bio, bio_can_merge_into and bio_merge_direction decide whether and where it joins,
// back_merge_fits or front_merge_fits checks the limits and already adds its segments to the
// request, and bio_attach_back or bio_attach_front links it. Two requests join through
// merge_two_requests, which empties and releases the later one. Counting leaves the sizes of the
// outer segments in first_seg_size and last_seg_size of the bios, so a join of two requests need
// not walk their chains again.
u64
phys_start(const bvec &v)
{
	return u64(page_to_pfn(v.page)) * 4096 + v.offset;
}

bool
phys_contiguous(const bvec &a, const bvec &b)
{
	return phys_start(a) + a.len == phys_start(b);
}

// The pair stays within the boundary when its first and last byte agree outside the mask.
bool
within_boundary(const block_queue *queue, const bvec &a, const bvec &b)
{
	// With mask 0xfff, pieces at 0x1000 and 0x2000 of 0x1000 bytes each give 0x1fff and 0x2fff, so
	// they stay apart; with mask 0xffff both sides give 0xffff and they may join.
	u64 mask = queue->limits.segment_boundary_mask;
	return (phys_start(a) | mask) == ((phys_start(b) + b.len - 1) | mask);
}

bool
joins_segment(const block_queue *queue, const bvec &prev, const bvec &v, u32 seg_size)
{
	// The size limit applies to the whole segment so far, hence seg_size and not prev.len. For the
	// boundary the last pair is enough, since each earlier pair of the segment passed the same
	// test.
	return queue->limits.cluster && seg_size + v.len <= queue->limits.max_segment_size &&
		phys_contiguous(prev, v) && within_boundary(queue, prev, v);
}

// The bvec the bio's data ends with.
bvec
last_bvec(const bio *b)
{
	bvec last = {};
	bio_for_each_segment(b, [&](const bvec &v) { last = v; });
	return last;
}

} // namespace

// Counts over the whole queue_next chain, so a caller that wants one bio must unlink it first.
// With three contiguous pages and a segment limit of 8192, the first two share a segment and the
// third starts another: the result is 2, with 8192 offered as first_seg_size and 4096 as
// last_seg_size.
unsigned
count_chain_segments(block_queue *queue, bio *b, bool no_merge)
{
	if (!b)
		return 0;
	if (b->rw_flags & CMD_NO_ADVANCE)
		return 1;
	unsigned count = 0;
	u32 seg_size = 0;
	bool prev_high = true;	// the first step always starts a segment
	bvec prev = {};
	bio *first = b, *last = b;
	for (; b; b = b->queue_next) {
		last = b;
		bio_for_each_segment(b, [&](const bvec &v) {
			// A page above the bounce limit joins neither the piece before it nor the one after
			// it.
			bool high = page_to_pfn(v.page) > queue->limits.bounce_limit;
			if (!no_merge && !high && !prev_high && joins_segment(queue, prev, v, seg_size)) {
				seg_size += v.len;
				prev = v;
				return;
			}
			// A second segment is about to start, so the size of the first is now final.
			if (count == 1 && seg_size > first->first_seg_size)
				first->first_seg_size = seg_size;
			count++;
			seg_size = v.len;
			prev_high = high;
			prev = v;
		});
	}
	// A chain of one segment never reached the update inside the loop, so its size is stored here.
	if (count == 1 && seg_size > first->first_seg_size)
		first->first_seg_size = seg_size;
	if (seg_size > last->last_seg_size)
		last->last_seg_size = seg_size;
	return count;
}

void
blk_recount_segments(block_queue *queue, bio *b)
{
	unsigned estimate;
	if (b->rw_flags & CMD_NO_ADVANCE)
		estimate = 1;
	else if (b->status_flags & BIO_CLONED) {
		estimate = 0;
		bio_for_each_segment(b, [&](const bvec &) { estimate++; });
	} else {
		estimate = b->vec_count;
	}
	// With merging off, the number of pieces serves as the count while it is below the limit. At
	// or above the limit the pieces are counted with joining, which may bring the bio back under
	// it.
	if ((queue->flags & QUEUE_NO_SG_MERGE) && estimate < queue->limits.max_segments) {
		b->phys_segments = estimate;
	} else {
		// The bio may already be linked in a request; its successor is detached so that only this
		// bio is counted, then put back.
		bio *next = b->queue_next;
		b->queue_next = nullptr;
		b->phys_segments = count_chain_segments(queue, b, false);
		b->queue_next = next;
	}
	b->status_flags |= BIO_SEG_VALID;
}

void
rq_recount_segments(request *rq)
{
	block_queue *queue = rq->queue;
	rq->phys_segments = u16(count_chain_segments(queue, rq->bio_head,
						     queue->flags & QUEUE_NO_SG_MERGE));
}

unsigned
blk_rq_get_max_sectors(const request *rq)
{
	const block_limits &lim = rq->queue->limits;
	if (rq->kind == RQ_KIND_BLOCK_PC)
		return lim.max_hw_sectors;
	unsigned base;
	if (rq->command_flags & CMD_DISCARD)
		base = lim.max_discard_sectors < 0x7fffff ? lim.max_discard_sectors : 0x7fffff;
	else if (rq->command_flags & CMD_WRITE_SAME)
		base = lim.max_write_same_sectors;
	else
		base = lim.max_sectors;
	if (unsigned chunk = lim.chunk_sectors) {
		// The request may not cross a chunk boundary. With chunks of 128 sectors and a start at
		// sector 100, 28 sectors remain. The mask works only for a power of two.
		unsigned to_boundary = chunk - unsigned(rq->sector & (chunk - 1));
		if (to_boundary < base)
			base = to_boundary;
	}
	return base;
}

namespace {

// The flag stays on the request, so one failed limit check ends its merging for later bios too.
// The result is false so that callers can return it directly.
bool
refuse_merge(block_queue *queue, request *rq)
{
	rq->command_flags |= RQ_NOMERGE;
	if (queue->merge_hint == rq)
		queue->merge_hint = nullptr;
	return false;
}

bool
merge_fits(block_queue *queue, request *rq, bio *b, bio *neighbour)
{
	if (blk_rq_sectors(rq) + bio_sectors(b) > blk_rq_get_max_sectors(rq))
		return refuse_merge(queue, rq);
	// Segment counts are made on demand; BIO_SEG_VALID tells that a bio already has one.
	if (!(b->status_flags & BIO_SEG_VALID))
		blk_recount_segments(queue, b);
	if (!(neighbour->status_flags & BIO_SEG_VALID))
		blk_recount_segments(queue, neighbour);
	// The counts are simply added, even if the pieces that meet could share a segment: two
	// contiguous one-page bios need room for 2.
	if (rq->phys_segments + b->phys_segments > queue->limits.max_segments)
		return refuse_merge(queue, rq);
	// The request is changed here already, so a caller that gets true has to attach the bio.
	rq->phys_segments = u16(rq->phys_segments + b->phys_segments);
	return true;
}

// The address of the data a write-same bio repeats (none for bios without data).
const void *
write_same_data(const bio *b)
{
	if (!b || !b->size || (b->rw_flags & CMD_DISCARD) || !b->vecs)
		return nullptr;
	bvec v = bio_current_bvec(b);
	return static_cast<char *>(page_address(v.page)) + v.offset;
}

bool
same_special_kind(u64 a, u64 b)
{
	constexpr u64 mask = CMD_DISCARD | CMD_SECURE | CMD_WRITE_SAME;
	return (a & mask) == (b & mask);
}

gendisk *
bio_disk(const bio *b)
{
	return b->bdev ? b->bdev->disk : nullptr;
}

} // namespace

bool
back_merge_fits(block_queue *queue, request *rq, bio *b)
{
	return merge_fits(queue, rq, b, rq->bio_tail);
}

bool
front_merge_fits(block_queue *queue, request *rq, bio *b)
{
	return merge_fits(queue, rq, b, rq->bio_head);
}

bool
bio_can_merge_into(request *rq, bio *b)
{
	if (!rq_mergeable(rq) || (b->rw_flags & RQ_NOMERGE_MASK))
		return false;
	if (!same_special_kind(rq->command_flags, b->rw_flags))
		return false;
	if ((rq->command_flags & CMD_WRITE) != (b->rw_flags & CMD_WRITE))
		return false;
	if (rq->target_disk != bio_disk(b) || rq->driver_special)
		return false;
	// A write-same request carries one block of data for its whole range, so both sides must
	// repeat the data at the same address.
	if ((b->rw_flags & CMD_WRITE_SAME) && write_same_data(rq->bio_head) != write_same_data(b))
		return false;
	// Such a queue takes no gap between pieces: the bio must start at the beginning of a page and
	// the request's last piece must end at the end of one. A tail of 2048 bytes at offset 0
	// refuses the merge.
	if (rq->queue->flags & QUEUE_SG_GAPS) {
		if (b->vecs && b->vecs[b->vec_index].offset)
			return false;
		bvec last = last_bvec(rq->bio_tail);
		if ((last.offset + last.len) & 4095)
			return false;
	}
	return true;
}

int
bio_merge_direction(request *rq, bio *b)
{
	if (rq_end_sector(rq) == b->sector)
		return SCHED_BACK_MERGE;
	// A bio of 8 sectors at sector 0 fits before a request at sector 8, since 8 - 8 = 0.
	if (rq->sector - bio_sectors(b) == b->sector)
		return SCHED_FRONT_MERGE;
	return SCHED_NO_MERGE;
}

// Copies the request's failfast flags to each of its bios, so that bios with different flags can
// share a request. It must run before a new bio is linked, or that bio would get the request's
// flags on top of its own.
void
rq_mark_mixed_merge(request *rq)
{
	if (rq->command_flags & RQ_MIXED_MERGE)
		return;
	const u32 failfast = u32(rq->command_flags) & CMD_FAILFAST_MASK;
	for (bio *b = rq->bio_head; b; b = b->queue_next) {
		u32 own = b->rw_flags & CMD_FAILFAST_MASK;
		if (own && own != failfast) {
			static bool warned;
			if (!warned) {
				warned = true;
				warn_slowpath_null("block/blk-merge", __LINE__);
			}
		}
		b->rw_flags |= failfast;
	}
	rq->command_flags |= RQ_MIXED_MERGE;
}

namespace {

bool
requests_join_segments(block_queue *queue, request *rq, request *next, unsigned *total)
{
	*total = rq->phys_segments + next->phys_segments;
	bio *tail = rq->bio_tail, *head = next->bio_head;
	if (queue->limits.cluster &&
	    tail->last_seg_size + head->first_seg_size <= queue->limits.max_segment_size) {
		// The last piece of rq meets the first piece of next. If they can share a segment, one is
		// saved: 2 + 1 segments become 2 and pass a limit of 2.
		bvec a = last_bvec(tail);
		bvec b = head->size ? bio_current_bvec(head) : bvec{};
		if (!bio_has_data(tail) ||
		    (b.page && phys_contiguous(a, b) && within_boundary(queue, a, b))) {
			u32 joined = tail->last_seg_size + head->first_seg_size;
			// When a request has just one segment, its first and last segment are the same, so the
			// joined size also counts at its outer end.
			if (rq->phys_segments == 1)
				rq->bio_head->first_seg_size = joined;
			if (next->phys_segments == 1)
				next->bio_tail->last_seg_size = joined;
			(*total)--;
		}
	}
	return *total <= queue->limits.max_segments;
}

} // namespace

// Here rq must be the earlier request. On true it has taken over the bios of next, whose reference
// has been dropped, so the caller must not use next again.
bool
merge_two_requests(block_queue *queue, request *rq, request *next)
{
	if (!rq_mergeable(rq) || !rq_mergeable(next))
		return false;
	if (!same_special_kind(rq->command_flags, next->command_flags))
		return false;
	if (rq_end_sector(rq) != next->sector)
		return false;
	if ((rq->command_flags & CMD_WRITE) != (next->command_flags & CMD_WRITE) ||
	    rq->target_disk != next->target_disk || next->driver_special || rq->driver_special)
		return false;
	if ((rq->command_flags & CMD_WRITE_SAME) &&
	    write_same_data(rq->bio_head) != write_same_data(next->bio_head))
		return false;
	if (blk_rq_sectors(rq) + blk_rq_sectors(next) > blk_rq_get_max_sectors(rq))
		return false;
	unsigned total;
	if (!requests_join_segments(queue, rq, next, &total))
		return false;
	rq->phys_segments = u16(total);

	// Done before the chains are linked, while each request's bios can still receive that
	// request's own failfast flags.
	if (((rq->command_flags | next->command_flags) & RQ_MIXED_MERGE) ||
	    ((rq->command_flags ^ next->command_flags) & CMD_FAILFAST_MASK)) {
		rq_mark_mixed_merge(rq);
		rq_mark_mixed_merge(next);
	}
	// The merged request keeps the older of the two allocation times.
	if (time_after(rq->alloc_time, next->alloc_time))
		rq->alloc_time = next->alloc_time;
	rq->bio_tail->queue_next = next->bio_head;
	rq->bio_tail = next->bio_tail;
	rq->data_len += next->data_len;
	sched_merge_requests(queue, rq, next);
	blk_account_io_merge_request(next);
	rq->priority = ioprio_best(rq->priority, next->priority);
	if (next->completion_cpu != -1)
		rq->completion_cpu = next->completion_cpu;
	// The bios belong to rq now, so next is released without them.
	next->bio_head = nullptr;
	__blk_put_request(queue, next);
	return true;
}

bool
try_merge_with_next(block_queue *queue, request *rq)
{
	request *next = sched_latter_request(queue, rq);
	return next && merge_two_requests(queue, rq, next);
}

// The previous request absorbs rq, so after true it is rq that is gone; in try_merge_with_next it
// survives.
bool
try_merge_with_previous(block_queue *queue, request *rq)
{
	request *prev = sched_former_request(queue, rq);
	return prev && merge_two_requests(queue, prev, rq);
}

bool
try_insert_merge(block_queue *queue, request *rq, request *next)
{
	return merge_two_requests(queue, rq, next);
}

void
bio_attach_back(request *rq, bio *b)
{
	if ((b->rw_flags & CMD_FAILFAST_MASK) != (rq->command_flags & CMD_FAILFAST_MASK))
		rq_mark_mixed_merge(rq);
	rq->bio_tail->queue_next = b;
	rq->bio_tail = b;
	rq->data_len += b->size;
	rq->priority = ioprio_best(rq->priority, u16(b->rw_flags >> BIO_PRIO_SHIFT));
	blk_account_io_merge_bio(rq);
}

void
bio_attach_front(request *rq, bio *b)
{
	if ((b->rw_flags & CMD_FAILFAST_MASK) != (rq->command_flags & CMD_FAILFAST_MASK))
		rq_mark_mixed_merge(rq);
	b->queue_next = rq->bio_head;
	rq->bio_head = b;
	// The request now begins where the new bio does; a back merge leaves the start alone.
	rq->sector = b->sector;
	rq->data_len += b->size;
	rq->priority = ioprio_best(rq->priority, u16(b->rw_flags >> BIO_PRIO_SHIFT));
	blk_account_io_merge_bio(rq);
}

namespace {

// Entries of one bio chain, clustering contiguous pieces; *sg is the current entry.
void
map_segment(block_queue *queue, const bvec &v, bvec *prev, scatterlist *list,
	    scatterlist **sg, int *count)
{
	if (*sg && queue->limits.cluster && (*sg)->length + v.len <= queue->limits.max_segment_size &&
	    phys_contiguous(*prev, v) && within_boundary(queue, *prev, v)) {
		(*sg)->length += v.len;
	} else {
		// An end mark left on the current entry would stop sg_next, so it is cleared before
		// stepping on.
		if (!*sg) {
			*sg = list;
		} else {
			(*sg)->page_link &= ~SG_END_MARK;
			*sg = sg_next(*sg);
		}
		sg_set_page(*sg, v.page, v.len, v.offset);
		(*count)++;
	}
	*prev = v;
}

int
map_chain_sg(block_queue *queue, bio *b, scatterlist *list, scatterlist **sg)
{
	int count = 0;
	if (b->rw_flags & CMD_DISCARD) {
		if (!b->vec_count)
			return 0;
		*sg = list;
		sg_set_page(*sg, b->vecs[0].page, b->vecs[0].len, b->vecs[0].offset);
		return 1;
	}
	if (b->rw_flags & CMD_WRITE_SAME) {
		*sg = list;
		bvec v = bio_current_bvec(b);
		sg_set_page(*sg, v.page, v.len, v.offset);
		return 1;
	}
	// Kept across the bios, so the last piece of one and the first of the next can share an entry.
	bvec prev = {};
	for (; b; b = b->queue_next)
		bio_for_each_segment(b, [&](const bvec &v) {
			map_segment(queue, v, &prev, list, sg, &count);
		});
	return count;
}

} // namespace

int
blk_rq_map_sg(block_queue *queue, request *rq, scatterlist *list)
{
	scatterlist *sg = nullptr;
	int count = 0;
	if (rq->bio_head)
		count = map_chain_sg(queue, rq->bio_head, list, &sg);
	if ((rq->command_flags & RQ_COPY_USER) && (rq->data_len & queue->dma_pad_mask) && sg) {
		// Rounds the last entry up to the pad: with mask 3 and 510 bytes, (3 & ~510) + 1 = 2,
		// giving 512. The extra goes into pad_len and data_len stays as it was.
		unsigned pad = (queue->dma_pad_mask & ~rq->data_len) + 1;
		sg->length += pad;
		rq->pad_len += pad;
	}
	if (queue->dma_drain_size && queue->dma_drain_needed && queue->dma_drain_needed(rq)) {
		if (rq->command_flags & CMD_WRITE)
			memset(queue->dma_drain_buffer, 0, queue->dma_drain_size);
		// The drain buffer takes an entry of its own after the data, or the first one if there is
		// no data, so the list needs room for one more.
		if (sg) {
			sg->page_link &= ~SG_END_MARK;
			sg = sg_next(sg);
		} else {
			sg = list;
		}
		sg_set_buf(sg, queue->dma_drain_buffer, queue->dma_drain_size);
		count++;
		rq->pad_len += queue->dma_drain_size;
	}
	if (sg)
		sg_mark_end(sg);
	return count;
}

int
blk_bio_map_sg(block_queue *queue, bio *b, scatterlist *list)
{
	scatterlist *sg = nullptr;
	bio *next = b->queue_next;
	b->queue_next = nullptr;
	int count = map_chain_sg(queue, b, list, &sg);
	b->queue_next = next;
	if (sg)
		sg_mark_end(sg);
	// Fewer entries than segments are fine, as the bounce limit splits only segments. More would
	// exceed the count that the limits were checked against. A count of zero is not checked.
	if (b->phys_segments && unsigned(count) > b->phys_segments)
		panic("block/blk-merge: %d scatter entries for %u segments", count,
		      b->phys_segments);
	return count;
}

} // namespace kernel
