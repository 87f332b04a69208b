// The asynchronous block-cipher walk: the synchronous walk's steps in physical mode for
// drivers that finish later. A block that straddles entries or pages or lies misaligned
// is bounced through a record of its own that stays pending until the work is done, when
// __ablkcipher_walk_complete writes every record to where it belongs. No lock: the walk
// is the caller's; all bounce allocations are atomic.
#include <crypto/blkcipher.h>
#include <kernel/errno.h>
#include <kernel/irq/hardirq.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/cond_resched.h>
#include <lib/list.h>
#include <lib/string.h>

#include "walk_pages.h"
#include "walk_spot.h"

namespace kernel {

// Hands a driver one physical stretch of source and destination at a time. ablkcipher_walk_phys
// sets up the IV and the scatter positions and takes the first step; after each stretch
// ablkcipher_walk_done advances and steps again until nothing remains. ablkcipher_walk_step
// chooses between the caller's own pages and a one-block bounce. Bounced output gathers on
// walk->buffers and reaches its destination only through __ablkcipher_walk_complete, so that call
// has to follow the cipher work.
static unsigned int
min_of(unsigned int a, unsigned int b)
{
	return a < b ? a : b;
}

static unsigned int
walk_alignmask(const ablkcipher_request *req)
{
	return req->base.tfm->alg->align_mask;
}

void
__ablkcipher_walk_complete(ablkcipher_walk *walk)
{
	// Takes records from the head until the list is empty, so a walk that never bounced costs
	// nothing. Each is unlinked before it is freed.
	while (walk->buffers.next != &walk->buffers) {
		auto *p = container_of(walk->buffers.next, ablkcipher_buffer, entry);
		scatterwalk_copychunks(p->data, &p->dst, p->len, 1);
		scatterwalk_done(&p->dst, 1, 0);
		list_del(&p->entry);
		kfree(p);
	}
}

static int ablkcipher_walk_step(ablkcipher_request *req, ablkcipher_walk *walk);

static int
ablkcipher_walk_slow(ablkcipher_request *req, ablkcipher_walk *walk, unsigned int bsize)
{
	unsigned int alignmask = walk_alignmask(req);
	unsigned int aligned_bs = walk_align_len(bsize, alignmask);
	// The record and its data share one allocation; rounding the record's size up keeps room for
	// the aligned data behind it.
	unsigned int head = walk_align_len(sizeof(ablkcipher_buffer), alignmask);
	size_t size = head + walk_slow_buffer_size(aligned_bs, alignmask);

	auto *p = static_cast<ablkcipher_buffer *>(__kmalloc(size, GFP_ATOMIC));
	if (!p)
		return -ENOMEM;
	u8 *data = walk_spot(walk_align(reinterpret_cast<u8 *>(p) + head, alignmask), bsize);
	scatterwalk_copychunks(data, &walk->in, bsize, 0);
	// Saves the output position before ablkcipher_walk_done moves walk->out past this block; the
	// later write starts from this copy.
	p->dst = walk->out;
	p->len = bsize;
	p->data = data;
	list_add_tail(&p->entry, &walk->buffers);

	walk->nbytes = bsize;
	walk->flags |= ABLKCIPHER_WALK_SLOW;
	walk->src.pg = virt_to_page(data);
	walk->src.offset = reinterpret_cast<uintptr_t>(data) & (PAGE_SIZE - 1);
	// Source and destination are the same bounce block, so the cipher works in place.
	walk->dst.pg = walk->src.pg;
	walk->dst.offset = walk->src.offset;
	return 0;
}

static int
ablkcipher_walk_step(ablkcipher_request *req, ablkcipher_walk *walk)
{
	unsigned int alignmask = walk_alignmask(req);
	// Also catches a tail: with 16-byte blocks and 40 bytes, the last 8 end here with -EINVAL.
	if (walk->total < walk->blocksize) {
		req->base.flags |= CRYPTO_TFM_RES_BAD_BLOCK_LEN;
		return ablkcipher_walk_done(req, walk, -EINVAL);
	}

	walk->flags &= ~ABLKCIPHER_WALK_SLOW;
	unsigned int bsize = min_of(walk->blocksize, walk->total);
	unsigned int n = min_of(walk->total, min_of(scatterwalk_pagelen(&walk->in),
						     scatterwalk_pagelen(&walk->out)));
	// One OR tests both offsets: 4 and 8 under mask 7 give 12 & 7 = 4, so the block is bounced.
	bool misaligned = (walk->in.offset | walk->out.offset) & alignmask;
	if (n < bsize || misaligned) {
		int err = ablkcipher_walk_slow(req, walk, bsize);
		if (err)
			return ablkcipher_walk_done(req, walk, err);
		return 0;
	}
	// n need not be a multiple of the block size. With 40 bytes left on the page and 16-byte
	// blocks, the driver does 32 and passes 8 to ablkcipher_walk_done; the next step finds 8 < 16
	// and bounces.
	walk->nbytes = n;
	walk->src.pg = scatterwalk_page(&walk->in);
	walk->src.offset = scatterwalk_page_offset(&walk->in);
	walk->dst.pg = scatterwalk_page(&walk->out);
	walk->dst.offset = scatterwalk_page_offset(&walk->out);
	return 0;
}

// Moves the output walk over the block that __ablkcipher_walk_complete will write.
static void
ablkcipher_walk_skip_out(scatter_walk *walk, unsigned int nbytes)
{
	// A 16-byte block with 10 bytes left on the page advances 10, moves to the next page, then
	// advances 6. The closing scatterwalk_done is left to ablkcipher_walk_done.
	for (;;) {
		unsigned int len = min_of(scatterwalk_pagelen(walk), nbytes);
		scatterwalk_advance(walk, len);
		nbytes -= len;
		if (!nbytes)
			break;
		scatterwalk_done(walk, 0, 1);
	}
}

static int
ablkcipher_walk_finish(ablkcipher_request *req, ablkcipher_walk *walk, int err)
{
	// The cipher updated the aligned copy, so the caller's IV is brought up to date before that
	// copy is freed.
	if (walk->iv != req->info)
		memcpy(req->info, walk->iv, req->base.tfm->ops.ablkcipher.ivsize);
	kfree(walk->iv_buffer);
	walk->iv_buffer = nullptr;
	return err;
}

// A non-negative err is the number of bytes of this step left unprocessed; a negative one ends the
// walk, since remaining then stays 0.
int
ablkcipher_walk_done(ablkcipher_request *req, ablkcipher_walk *walk, int err)
{
	unsigned int remaining = 0;

	if (err >= 0) {
		unsigned int done = walk->nbytes - err;
		if (!(walk->flags & ABLKCIPHER_WALK_SLOW)) {
			scatterwalk_advance(&walk->in, done);
			scatterwalk_advance(&walk->out, done);
		} else if (err) {
			// A bounce holds a single block, which cannot be half done, so any leftover stops the
			// walk. Records already queued stay on walk->buffers.
			warn_slowpath_null("crypto/ablkcipher", 118);
			walk->total = walk->nbytes = 0;
			return ablkcipher_walk_finish(req, walk, -EINVAL);
		} else {
			ablkcipher_walk_skip_out(&walk->out, done);
		}
		remaining = walk->total - done;
		err = 0;
	}
	scatterwalk_done(&walk->in, 0, remaining);
	scatterwalk_done(&walk->out, 1, remaining);

	walk->total = walk->nbytes = remaining;
	if (remaining) {
		if (req->base.flags & CRYPTO_TFM_REQ_MAY_SLEEP)
			(void)_cond_resched();
		return ablkcipher_walk_step(req, walk);
	}
	return ablkcipher_walk_finish(req, walk, err);
}

static int
ablkcipher_walk_copy_iv(ablkcipher_request *req, ablkcipher_walk *walk)
{
	unsigned int alignmask = walk_alignmask(req);
	unsigned int ivsize = req->base.tfm->ops.ablkcipher.ivsize;
	unsigned int aligned_bs = walk_align_len(walk->blocksize, alignmask);
	unsigned int size = walk_iv_buffer_size(aligned_bs, ivsize, alignmask);

	walk->iv_buffer = static_cast<u8 *>(__kmalloc(size, GFP_ATOMIC));
	if (!walk->iv_buffer)
		return -ENOMEM;
	u8 *iv = walk_iv_spot(walk->iv_buffer, walk->blocksize, aligned_bs, alignmask, ivsize);
	memcpy(iv, walk->iv, ivsize);
	// walk->iv may point inside the allocation, so iv_buffer keeps the address to free.
	walk->iv = iv;
	return 0;
}

// The caller sets total, in_sg, out_sg and the buffers list beforehand. An empty request returns 0
// with nbytes 0.
int
ablkcipher_walk_phys(ablkcipher_request *req, ablkcipher_walk *walk)
{
	static bool warned;
	walk->blocksize = req->base.tfm->alg->block_size;
	if (preempt_count() & HARDIRQ_MASK) {
		if (!warned) {
			warned = true;
			warn_slowpath_null("crypto/ablkcipher", 276);
		}
		return -EDEADLK;
	}

	walk->iv = static_cast<u8 *>(req->info);
	walk->flags = 0;
	walk->nbytes = walk->total;
	if (!walk->total)
		return 0;
	if (reinterpret_cast<uintptr_t>(walk->iv) & walk_alignmask(req)) {
		int err = ablkcipher_walk_copy_iv(req, walk);
		if (err) {
			// Leaves no bytes to process, so a loop on nbytes does not start.
			walk->nbytes = 0;
			return err;
		}
	}
	scatterwalk_start(&walk->in, walk->in_sg);
	scatterwalk_start(&walk->out, walk->out_sg);
	return ablkcipher_walk_step(req, walk);
}

} // namespace kernel
