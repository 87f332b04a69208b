// What can be done to a bio: fill it with pages, walk and advance its iterator, clone, split,
// chain and end it, and copy or zero its data.
#include "../blk.h"

#include <kernel/errno.h>

#include <asm/mm/cacheflush.h>
#include <kernel/block/block_device.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/completion.h>
#include <lib/string.h>

namespace kernel {

namespace {

bool
warn_past_end_once()
{
	static bool warned;
	if (!warned) {
		warned = true;
		warn_slowpath_fmt("include/vemlo/bio", __LINE__,
				  "Attempted to advance past end of bvec iter\n");
	}
	return true;
}

u64
bvec_phys_start(const bvec &v)
{
	return u64(page_to_pfn(v.page)) * 4096 + v.offset;
}

void
bio_chain_endio(bio *b, int error)
{
	// Never called: bio_endio walks chains itself so that deep chains use no stack.
	(void)b;
	(void)error;
}

} // namespace

bvec
bio_iter_bvec(const bio *b, const bio_iter &iter)
{
	const bvec &v = b->vecs[iter.vec_index];
	u32 len = v.len - iter.vec_done;
	if (len > iter.size)
		len = iter.size;
	return {v.page, len, v.offset + iter.vec_done};
}

void
bio_iter_advance(const bio *b, bio_iter *iter, unsigned bytes)
{
	iter->sector += bytes >> 9;
	if (b->rw_flags & CMD_NO_ADVANCE) {
		iter->size -= bytes < iter->size ? bytes : iter->size;
		return;
	}
	if (bytes > iter->size && warn_past_end_once())
		bytes = iter->size;
	while (bytes) {
		u32 left = b->vecs[iter->vec_index].len - iter->vec_done;
		u32 step = bytes < left ? bytes : left;
		iter->size -= step;
		iter->vec_done += step;
		bytes -= step;
		if (iter->vec_done == b->vecs[iter->vec_index].len) {
			iter->vec_done = 0;
			iter->vec_index++;
		}
	}
}

void
bio_advance(bio *b, unsigned bytes)
{
	bio_iter it = bio_iter_of(b);
	bio_iter_advance(b, &it, bytes);
	b->sector = it.sector;
	b->size = it.size;
	b->vec_index = it.vec_index;
	b->vec_done = it.vec_done;
}

void *
bio_data(const bio *b)
{
	if (!bio_has_data(b))
		return nullptr;
	bvec v = bio_current_bvec(b);
	return static_cast<char *>(page_address(v.page)) + v.offset;
}

void
bio_trim(bio *b, unsigned offset_sectors, unsigned size_sectors)
{
	if (!offset_sectors && size_sectors * 512 == b->size)
		return;
	b->status_flags &= ~BIO_SEG_VALID;
	bio_advance(b, offset_sectors * 512);
	b->size = size_sectors * 512;
}

unsigned
bio_get_nr_vecs(bdev *bd)
{
	block_queue *queue = bdev_get_queue(bd);
	unsigned by_sectors = queue->limits.max_sectors / 8 + 1;
	unsigned n = queue->limits.max_segments;
	if (n > BIO_MAX_PAGES)
		n = BIO_MAX_PAGES;
	return n < by_sectors ? n : by_sectors;
}

unsigned
bio_phys_segments(block_queue *queue, bio *b)
{
	if (!(b->status_flags & BIO_SEG_VALID))
		blk_recount_segments(queue, b);
	return b->phys_segments;
}

namespace {

// The steps both add functions share once their size limit passed.
int
bio_add_common(block_queue *queue, bio *b, page *pg, unsigned len, unsigned offset)
{
	if (b->vec_count) {
		bvec *prev = &b->vecs[b->vec_count - 1];
		if (pg == prev->page && offset == prev->offset + prev->len) {
			unsigned old_len = prev->len;
			prev->len += len;
			if (queue->merge_bvec) {
				bvec_merge_data data = {b->bdev, b->sector, b->size - old_len,
							b->rw_flags};
				if (unsigned(queue->merge_bvec(queue, &data, prev)) < prev->len) {
					prev->len = old_len;
					return 0;
				}
			}
			b->size += len;
			return int(len);
		}
		// A queue that forbids gaps takes only pages that continue on a page boundary.
		if ((queue->flags & QUEUE_SG_GAPS) &&
		    (offset || ((prev->offset + prev->len) & 4095)))
			return 0;
	}
	if (b->vec_count >= b->vec_capacity)
		return 0;
	for (int pass = 0; b->phys_segments >= queue->limits.max_segments; pass++) {
		if (pass)
			return 0;
		blk_recount_segments(queue, b);
	}
	bvec *v = &b->vecs[b->vec_count];
	*v = {pg, len, offset};
	if (queue->merge_bvec) {
		bvec_merge_data data = {b->bdev, b->sector, b->size, b->rw_flags};
		if (unsigned(queue->merge_bvec(queue, &data, v)) < len) {
			*v = {};
			return 0;
		}
	}
	if (b->vec_count) {
		const bvec &prev = b->vecs[b->vec_count - 1];
		if (bvec_phys_start(prev) + prev.len == bvec_phys_start(*v))
			b->status_flags &= ~BIO_SEG_VALID;
	}
	b->vec_count++;
	b->phys_segments++;
	b->size += len;
	return int(len);
}

} // namespace

int
bio_add_page_to_queue(block_queue *queue, bio *b, page *pg, unsigned len, unsigned offset)
{
	if (b->status_flags & BIO_CLONED)
		return 0;
	unsigned limit = queue->limits.max_sectors;
	if (unsigned chunk = queue->limits.chunk_sectors)
		limit = chunk - unsigned(b->sector & (chunk - 1));
	// The first page is always admitted, whatever the limit.
	if (!b->size && (len >> 9) > limit)
		limit = len >> 9;
	if (((b->size + len) >> 9) > limit)
		return 0;
	return bio_add_common(queue, b, pg, len, offset);
}

int
bio_add_page(bio *b, page *pg, unsigned len, unsigned offset)
{
	return bio_add_page_to_queue(bdev_get_queue(b->bdev), b, pg, len, offset);
}

int
bio_add_pc_page(block_queue *queue, bio *b, page *pg, unsigned len, unsigned offset)
{
	if (b->status_flags & BIO_CLONED)
		return 0;
	if (((b->size + len) >> 9) > queue->limits.max_hw_sectors)
		return 0;
	return bio_add_common(queue, b, pg, len, offset);
}

void
__bio_clone_fast(bio *dst, bio *src)
{
	if (dst->status_flags & BIO_OWNS_VEC)
		panic("block/bio: fast clone into a bio with its own vectors");
	dst->bdev = src->bdev;
	dst->rw_flags = src->rw_flags;
	dst->sector = src->sector;
	dst->size = src->size;
	dst->vec_index = src->vec_index;
	dst->vec_done = src->vec_done;
	dst->vecs = src->vecs;
	dst->status_flags |= BIO_CLONED;
}

bio *
bio_clone_fast(bio *src, gfp_t gfp, bio_set *set)
{
	bio *b = bio_alloc_bioset(gfp, 0, set);
	if (b)
		__bio_clone_fast(b, src);
	return b;
}

bio *
bio_clone_bioset(bio *src, gfp_t gfp, bio_set *set)
{
	unsigned segments = 0;
	if (src->rw_flags & (CMD_DISCARD | CMD_WRITE_SAME))
		segments = 1;
	else
		bio_for_each_segment(src, [&](const bvec &) { segments++; });
	bio *b = bio_alloc_bioset(gfp, segments, set);
	if (!b)
		return nullptr;
	b->bdev = src->bdev;
	b->rw_flags = src->rw_flags;
	b->sector = src->sector;
	b->size = src->size;
	if (src->rw_flags & CMD_DISCARD)
		return b;
	if (src->rw_flags & CMD_WRITE_SAME) {
		b->vecs[b->vec_count++] = src->vecs[0];
		return b;
	}
	bio_for_each_segment(src, [&](const bvec &v) { b->vecs[b->vec_count++] = v; });
	return b;
}

bio *
bio_split(bio *b, unsigned sectors, gfp_t gfp, bio_set *set)
{
	if (!sectors || sectors >= bio_sectors(b))
		panic("block/bio: split of %u sectors from a bio of %u", sectors, bio_sectors(b));
	bio *front = (b->rw_flags & CMD_DISCARD) ? bio_clone_bioset(b, gfp, set) :
		bio_clone_fast(b, gfp, set);
	if (!front)
		return nullptr;
	front->size = sectors * 512;
	bio_advance(b, sectors * 512);
	return front;
}

void
bio_chain(bio *child, bio *parent)
{
	if (child->private_data || child->end_io)
		panic("block/bio: chaining a bio that has an owner");
	child->end_io = bio_chain_endio;
	child->private_data = parent;
	atomic_inc(&parent->pending_ends);
}

void
bio_endio(bio *b, int error)
{
	while (b) {
		if (atomic_read(&b->pending_ends) <= 0)
			panic("block/bio: bio ended more often than it was started");
		if (error)
			b->status_flags &= ~BIO_UPTODATE;
		else if (!(b->status_flags & BIO_UPTODATE))
			error = -EIO;
		if (atomic_sub_return(1, &b->pending_ends))
			return;
		if (b->end_io == bio_chain_endio) {
			bio *parent = static_cast<bio *>(b->private_data);
			bio_put(b);
			b = parent;
			continue;
		}
		if (b->end_io)
			b->end_io(b, error);
		return;
	}
}

void
bio_endio_nodec(bio *b, int error)
{
	atomic_inc(&b->pending_ends);
	bio_endio(b, error);
}

namespace {

struct submit_wait {
	completion done;
	int error;
};

void
submit_bio_wait_endio(bio *b, int error)
{
	auto *wait = static_cast<submit_wait *>(b->private_data);
	wait->error = error;
	complete(&wait->done);
}

} // namespace

int
submit_bio_wait(u32 rw, bio *b)
{
	submit_wait wait;
	init_completion(&wait.done);
	wait.error = 0;
	b->private_data = &wait;
	b->end_io = submit_bio_wait_endio;
	submit_bio(rw | CMD_SYNC, b);
	wait_for_completion_io(&wait.done);
	return wait.error;
}

int
bio_alloc_pages(bio *b, gfp_t gfp)
{
	for (unsigned i = 0; i < b->vec_count; i++) {
		b->vecs[i].page = kernel_pages_alloc(gfp, 0);
		if (!b->vecs[i].page) {
			while (i--)
				__free_page(b->vecs[i].page);
			return -ENOMEM;
		}
	}
	return 0;
}

void
bio_copy_data(bio *dst, bio *src)
{
	bio_iter d = bio_iter_of(dst), s = bio_iter_of(src);
	for (;;) {
		if (!s.size) {
			src = src->queue_next;
			if (!src)
				return;
			s = bio_iter_of(src);
		}
		if (!d.size) {
			dst = dst->queue_next;
			if (!dst)
				return;
			d = bio_iter_of(dst);
		}
		bvec sv = bio_iter_bvec(src, s), dv = bio_iter_bvec(dst, d);
		unsigned n = sv.len < dv.len ? sv.len : dv.len;
		memcpy(static_cast<char *>(page_address(dv.page)) + dv.offset,
		       static_cast<char *>(page_address(sv.page)) + sv.offset, n);
		bio_iter_advance(src, &s, n);
		bio_iter_advance(dst, &d, n);
	}
}

void
zero_fill_bio(bio *b)
{
	bio_for_each_segment(b, [](const bvec &v) {
		memset(static_cast<char *>(page_address(v.page)) + v.offset, 0, v.len);
		flush_dcache_page(v.page);
	});
}

void
bio_flush_dcache_pages(bio *b)
{
	bio_for_each_segment(b, [](const bvec &v) { flush_dcache_page(v.page); });
}

} // namespace kernel
