// User and kernel buffers attached to requests the kernel builds itself (pass-through
// commands): the buffer is cut into bios of at most 1 MiB, each mapped in place when the
// queue can reach it there and copied otherwise.
#include "../blk.h"

#include <kernel/block/bio.h>
#include <kernel/block/blkdev.h>
#include <kernel/block/block_device.h>
#include <kernel/errno.h>
#include <kernel/sched/sched.h>
#include <lib/err.h>

namespace kernel {

namespace {

// The user-buffer path works in these pages: a full MAX_PIECE of 1 MiB is 256 of them when it
// starts on a page boundary, and touches 257 when it does not.
constexpr unsigned PAGE = 4096;
constexpr unsigned MAX_PIECE = 1u << 20;
// Length of the range on_current_stack() tests, counted upwards from the task's kernel_stack
// pointer.
constexpr unsigned KERNEL_STACK_BYTES = 8192;

// ORing address and length lets one test cover both: with a combined mask of 511, address 0x1000
// and length 512 pass, while address 0x1001 or length 100 fails.
bool
buffer_aligned(const block_queue *queue, uintptr_t address, unsigned len)
{
	return !((address | len) & (queue->dma_alignment | queue->dma_pad_mask));
}

// Undoes one bio's mapping (it keeps the chain's reference).
int
unmap_one(bio *b)
{
	if (!b)
		return 0;
	if (bio_flagged(b, BIO_USER_MAPPED)) {
		bio_unmap_user(b);
		return 0;
	}
	return bio_uncopy_user(b);
}

// Takes back a bio that never ran: nothing is copied back into the buffer.
void
abandon(bio *b)
{
	// The caller must hold a reference besides the bio's own, because the bio is still used after
	// its completion has run; the final bio_put() drops that reference.
	bio_endio(b, 0);
	b->status_flags |= BIO_NULL_MAPPED;
	(void)unmap_one(b);
	bio_put(b);
}

// Maps one piece: its bytes, or a negative error with nothing left behind.
int
map_user_piece(block_queue *queue, request *rq, rq_map_data *map, uintptr_t address,
	       unsigned len, gfp_t gfp)
{
	const bool reading = !rq_data_dir_write(rq);
	bio *b;
	// A caller's map forces the copying path whatever the alignment, since the data then goes
	// through the pages the map describes.
	if (map || !buffer_aligned(queue, address, len))
		b = bio_copy_user(queue, map, address, len, reading, gfp);
	else
		b = bio_map_user(queue, nullptr, address, len, reading, gfp);
	if (IS_ERR(b))
		return int(PTR_ERR(b));
	if (map && map->null_mapped)
		b->status_flags |= BIO_NULL_MAPPED;
	// This reference keeps the bio alive past its completion, until blk_rq_unmap_user() has undone
	// the mapping and dropped it.
	bio_get(b);
	const int err = rq_append_bio(queue, rq, b);
	if (!err)
		return int(b->size);
	abandon(b);
	return err;
}

// Overlap of two half-open ranges, so a buffer lying only partly on the stack counts: one starting
// 256 bytes below it with length 512 is caught, one ending exactly at its base is not.
bool
on_current_stack(const void *address, unsigned len)
{
	const auto *stack = static_cast<const u8 *>(get_current()->kernel_stack);
	const auto *at = static_cast<const u8 *>(address);
	return stack && at < stack + KERNEL_STACK_BYTES && at + len > stack;
}

} // namespace

int
rq_append_bio(block_queue *queue, request *rq, bio *b)
{
	// The first bio gives the request its direction, segment count, size and disk. Later ones must
	// pass back_merge_fits() and are chained through queue_next; on -EINVAL the bio is not linked
	// and stays the caller's to dispose of.
	if (!rq->bio_head) {
		rq->command_flags |= b->rw_flags & CMD_WRITE;
		if (bio_has_data(b))
			rq->phys_segments = u16(bio_phys_segments(queue, b));
		rq->data_len = b->size;
		rq->bio_head = rq->bio_tail = b;
		if (b->bdev)
			rq->target_disk = b->bdev->disk;
		return 0;
	}
	if (!back_merge_fits(queue, rq, b))
		return -EINVAL;
	rq->bio_tail->queue_next = b;
	rq->bio_tail = b;
	rq->data_len += b->size;
	return 0;
}

// Walks the whole chain even after an error and returns the first one. The link is read before
// bio_put(), which may free the bio.
int
blk_rq_unmap_user(bio *b)
{
	int ret = 0;
	while (b) {
		bio *next = b->queue_next;
		const int err = unmap_one(b);
		if (err && !ret)
			ret = err;
		bio_put(b);
		b = next;
	}
	return ret;
}

int
blk_rq_map_user(block_queue *queue, request *rq, rq_map_data *map, uintptr_t address,
		unsigned long len, gfp_t gfp)
{
	// The limit is in 512-byte sectors, so 1024 of them allow 524288 bytes. A null address is
	// accepted only with a map marked null_mapped.
	if (len > (unsigned long)queue->limits.max_hw_sectors << 9 || !len ||
	    (!address && (!map || !map->null_mapped)))
		return -EINVAL;
	unsigned long done = 0;
	bio *first = nullptr;
	while (done != len) {
		unsigned piece = len - done < MAX_PIECE ? unsigned(len - done) : MAX_PIECE;
		// With address 0x10200 and a 1 MiB piece, start is 0x10 and end 0x111, which is 257 pages;
		// taking one page off the piece brings it to 256.
		const uintptr_t start = address / PAGE;
		const uintptr_t end = (address + piece + PAGE - 1) / PAGE;
		// An unaligned start would need one page more than a bio holds.
		if (end - start > BIO_MAX_PAGES)
			piece -= PAGE;
		const int got = map_user_piece(queue, rq, map, address, piece, gfp);
		if (got < 0) {
			(void)blk_rq_unmap_user(first);
			rq->bio_head = rq->bio_tail = nullptr;
			rq->data_len = 0;
			return got;
		}
		// The head is remembered as the start of the chain to undo on a later failure, so the
		// request must arrive without bios. If the first piece fails this is still null and the
		// unmapping does nothing.
		if (!first)
			first = rq->bio_head;
		// Progress follows the bytes really mapped, which need not be the whole piece. The map's
		// offset moves along so that the next bio continues where this one stopped.
		done += unsigned(got);
		address += unsigned(got);
		if (map)
			map->offset += unsigned(got);
	}
	if (!bio_flagged(first, BIO_USER_MAPPED))
		rq->command_flags |= RQ_COPY_USER;
	return 0;
}

int
blk_rq_map_user_iov(block_queue *queue, request *rq, rq_map_data *map,
		    const user_iovec *elements, int count, unsigned len, gfp_t gfp)
{
	if (!elements || count < 1)
		return -EINVAL;
	bool unaligned = false;
	for (int i = 0; i < count; i++) {
		if (!elements[i].len)
			return -EINVAL;
		if (elements[i].base & queue->dma_alignment)
			unaligned = true;
	}
	// Padding is checked on the total length only; single elements need just an aligned base and a
	// nonzero length.
	if (len & queue->dma_pad_mask)
		unaligned = true;
	const bool reading = !rq_data_dir_write(rq);
	bio *b = unaligned || map ? bio_copy_user_iov(queue, map, elements, count, reading, gfp)
				  : bio_map_user_iov(queue, elements, count, reading, gfp);
	if (IS_ERR(b))
		return int(PTR_ERR(b));
	// A bio covering only part of the vector is refused as a whole. The extra reference is the one
	// abandon() drops.
	if (b->size != len) {
		bio_get(b);
		abandon(b);
		return -EINVAL;
	}
	if (!bio_flagged(b, BIO_USER_MAPPED))
		rq->command_flags |= RQ_COPY_USER;
	bio_get(b);
	// With the head cleared, rq_append_bio() takes its first-bio branch, which cannot fail, so
	// nothing has to be undone here.
	rq->bio_head = rq->bio_tail = nullptr;
	return rq_append_bio(queue, rq, b);
}

int
blk_rq_map_kern(block_queue *queue, request *rq, void *data, unsigned len, gfp_t gfp)
{
	if (len > queue->limits.max_hw_sectors << 9 || !len || !data)
		return -EINVAL;
	const bool reading = !rq_data_dir_write(rq);
	const bool copy = !buffer_aligned(queue, reinterpret_cast<uintptr_t>(data), len) ||
			  on_current_stack(data, len);
	bio *b = copy ? bio_copy_kern(queue, data, len, gfp, reading)
		      : bio_map_kern(queue, data, len, gfp);
	if (IS_ERR(b))
		return int(PTR_ERR(b));
	// Must precede rq_append_bio(), which copies the bio's write flag into the request.
	if (!reading)
		b->rw_flags |= CMD_WRITE;
	if (copy)
		rq->command_flags |= RQ_COPY_USER;
	const int err = rq_append_bio(queue, rq, b);
	if (err)
		bio_endio(b, err);	// its completion frees it, copying nothing back
	return err;
}

} // namespace kernel
