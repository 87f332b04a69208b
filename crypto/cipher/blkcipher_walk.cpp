// The synchronous block-cipher walk: cuts a source and a destination scatter list into
// steps that a cipher processes in place or from one to the other. Aligned data inside a
// page is handed over where it lies; misaligned data goes through a bounce page taken once
// per walk; a block that straddles entries or pages goes one block at a time through a
// small buffer. The walk runs in the calling thread with no lock; each mapped step is an
// atomic section, and the walk yields only between steps of requests that may sleep.
#include <crypto/blkcipher.h>
#include <kernel/errno.h>
#include <kernel/irq/hardirq.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/page.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/cond_resched.h>
#include <lib/string.h>

#include "walk_pages.h"
#include "walk_spot.h"

namespace kernel {

// The mapping of a virtual fast step is held until the step is done.
constexpr int BLKCIPHER_WALK_MAPPED = 0x10;

static bool
in_hardirq()
{
	return preempt_count() & HARDIRQ_MASK;
}

static bool
walk_misaligned(const blkcipher_walk *walk)
{
	return (walk->in.offset | walk->out.offset) & walk->alignmask;
}

static unsigned int
walk_aligned_bs(const blkcipher_walk *walk)
{
	return walk_align_len(walk->walk_blocksize, walk->alignmask);
}

static int blkcipher_walk_step(blkcipher_call_desc *desc, blkcipher_walk *walk);

static int
blkcipher_walk_slow(blkcipher_walk *walk, unsigned int bsize)
{
	unsigned int aligned_bs = walk_aligned_bs(walk);
	u8 *buffer = walk->buffer ? walk->buffer : static_cast<u8 *>(walk->page);
	if (!buffer) {
		buffer = static_cast<u8 *>(
			__kmalloc(walk_slow_buffer_size(aligned_bs, walk->alignmask), GFP_ATOMIC));
		if (!buffer)
			return -ENOMEM;
		walk->buffer = buffer;
	}
	u8 *dst = walk_spot(walk_align(buffer, walk->alignmask), bsize);
	u8 *src = walk_spot(dst + aligned_bs, bsize);
	scatterwalk_copychunks(src, &walk->in, bsize, 0);

	walk->src.virt.addr = src;
	walk->dst.virt.addr = dst;
	walk->nbytes = bsize;
	walk->flags |= BLKCIPHER_WALK_SLOW;
	return 0;
}

static void
blkcipher_walk_copy(blkcipher_walk *walk, unsigned int n)
{
	u8 *vaddr = static_cast<u8 *>(scatterwalk_map(&walk->in));
	memcpy(walk->page, vaddr, n);
	scatterwalk_unmap(vaddr);
	walk->nbytes = n;
	walk->src.virt.addr = static_cast<u8 *>(walk->page);
	walk->dst.virt.addr = static_cast<u8 *>(walk->page);
}

static void
blkcipher_walk_fast(blkcipher_walk *walk, unsigned int n)
{
	page *src_page = scatterwalk_page(&walk->in);
	page *dst_page = scatterwalk_page(&walk->out);
	unsigned int src_offset = scatterwalk_page_offset(&walk->in);
	unsigned int dst_offset = scatterwalk_page_offset(&walk->out);
	walk->nbytes = n;

	if (walk->flags & BLKCIPHER_WALK_PHYS) {
		walk->src.phys.pg = src_page;
		walk->src.phys.offset = src_offset;
		walk->dst.phys.pg = dst_page;
		walk->dst.phys.offset = dst_offset;
		return;
	}
	u8 *src = static_cast<u8 *>(scatterwalk_map(&walk->in));
	walk->src.virt.page = src;
	walk->src.virt.addr = src;
	walk->dst.virt.page = src;
	walk->dst.virt.addr = src;
	walk->flags |= BLKCIPHER_WALK_MAPPED;
	if (src_page != dst_page || src_offset != dst_offset) {
		u8 *dst = static_cast<u8 *>(scatterwalk_map(&walk->out));
		walk->dst.virt.page = dst;
		walk->dst.virt.addr = dst;
		walk->flags |= BLKCIPHER_WALK_DIFF;
	}
}

// Bounced steps in physical mode are handed over as page and offset like any other.
static void
blkcipher_walk_bounce_to_phys(blkcipher_walk *walk)
{
	u8 *src = walk->src.virt.addr;
	u8 *dst = walk->dst.virt.addr;
	walk->src.phys.pg = virt_to_page(src);
	walk->src.phys.offset = reinterpret_cast<uintptr_t>(src) & (PAGE_SIZE - 1);
	walk->dst.phys.pg = virt_to_page(dst);
	walk->dst.phys.offset = reinterpret_cast<uintptr_t>(dst) & (PAGE_SIZE - 1);
}

static unsigned int
min_of(unsigned int a, unsigned int b)
{
	return a < b ? a : b;
}

static int
blkcipher_walk_step(blkcipher_call_desc *desc, blkcipher_walk *walk)
{
	if (walk->total < walk->cipher_blocksize) {
		desc->flags |= CRYPTO_TFM_RES_BAD_BLOCK_LEN;
		return blkcipher_walk_done(desc, walk, -EINVAL);
	}

	walk->flags &= ~(BLKCIPHER_WALK_SLOW | BLKCIPHER_WALK_COPY | BLKCIPHER_WALK_DIFF);
	bool bounce_failed = false;
	if (walk_misaligned(walk)) {
		walk->flags |= BLKCIPHER_WALK_COPY;
		if (!walk->page)
			walk->page = walk_pages::bounce_page_alloc(GFP_ATOMIC);
		// Without the bounce page misaligned data still goes through, a block at a time.
		bounce_failed = !walk->page;
	}

	unsigned int bsize = min_of(walk->walk_blocksize, walk->total);
	unsigned int n = min_of(walk->total, min_of(scatterwalk_pagelen(&walk->in),
						     scatterwalk_pagelen(&walk->out)));
	bool bounced = true;
	if (n < bsize || bounce_failed) {
		int err = blkcipher_walk_slow(walk, bsize);
		if (err)
			return blkcipher_walk_done(desc, walk, err);
	} else if (walk->flags & BLKCIPHER_WALK_COPY) {
		blkcipher_walk_copy(walk, n);
	} else {
		blkcipher_walk_fast(walk, n);
		bounced = false;
	}
	if (bounced && (walk->flags & BLKCIPHER_WALK_PHYS))
		blkcipher_walk_bounce_to_phys(walk);
	return 0;
}

static void
blkcipher_walk_unmap(blkcipher_walk *walk)
{
	if (!(walk->flags & BLKCIPHER_WALK_MAPPED))
		return;
	if (walk->flags & BLKCIPHER_WALK_DIFF)
		scatterwalk_unmap(walk->dst.virt.page);
	scatterwalk_unmap(walk->src.virt.page);
	walk->flags &= ~BLKCIPHER_WALK_MAPPED;
}

static void
blkcipher_walk_done_fast(blkcipher_walk *walk, unsigned int done)
{
	if (walk->flags & BLKCIPHER_WALK_COPY) {
		u8 *vaddr = static_cast<u8 *>(scatterwalk_map(&walk->out));
		memcpy(vaddr, walk->page, done);
		scatterwalk_unmap(vaddr);
	} else {
		blkcipher_walk_unmap(walk);
	}
	scatterwalk_advance(&walk->in, done);
	scatterwalk_advance(&walk->out, done);
}

static int
blkcipher_walk_finish(blkcipher_call_desc *desc, blkcipher_walk *walk, int err)
{
	if (walk->iv != desc->info)
		memcpy(desc->info, walk->iv, walk->ivsize);
	if (walk->buffer != walk->page)
		kfree(walk->buffer);
	walk_pages::bounce_page_free(walk->page);
	walk->buffer = nullptr;
	walk->page = nullptr;
	return err;
}

int
blkcipher_walk_done(blkcipher_call_desc *desc, blkcipher_walk *walk, int err)
{
	unsigned int remaining = 0;

	if (err >= 0) {
		unsigned int done = walk->nbytes - err;
		if (!(walk->flags & BLKCIPHER_WALK_SLOW)) {
			blkcipher_walk_done_fast(walk, done);
		} else if (err) {
			// A slow step is one block: a cipher that leaves part of it undone is
			// broken, and the walk cannot go on in step with the lists.
			warn_slowpath_null("crypto/blkcipher", 113);
			walk->total = walk->nbytes = 0;
			return blkcipher_walk_finish(desc, walk, -EINVAL);
		} else {
			scatterwalk_copychunks(walk->dst.virt.addr, &walk->out, done, 1);
		}
		remaining = walk->total - done;
		err = 0;
	} else {
		// The caller gives up: its mapping must not outlive the walk.
		blkcipher_walk_unmap(walk);
	}
	scatterwalk_done(&walk->in, 0, remaining);
	scatterwalk_done(&walk->out, 1, remaining);

	walk->total = walk->nbytes = remaining;
	if (remaining) {
		if (desc->flags & CRYPTO_TFM_REQ_MAY_SLEEP)
			(void)_cond_resched();
		return blkcipher_walk_step(desc, walk);
	}
	return blkcipher_walk_finish(desc, walk, err);
}

// Moves a misaligned IV into the walk's buffer, behind the two block spots of slow steps.
static int
blkcipher_walk_copy_iv(blkcipher_walk *walk)
{
	unsigned int aligned_bs = walk_aligned_bs(walk);
	unsigned int size = walk_iv_buffer_size(aligned_bs, walk->ivsize, walk->alignmask);
	walk->buffer = static_cast<u8 *>(__kmalloc(size, GFP_ATOMIC));
	if (!walk->buffer)
		return -ENOMEM;
	u8 *iv = walk_iv_spot(walk->buffer, walk->walk_blocksize, aligned_bs, walk->alignmask,
			      walk->ivsize);
	memcpy(iv, walk->iv, walk->ivsize);
	walk->iv = iv;
	return 0;
}

static int
blkcipher_walk_begin(blkcipher_call_desc *desc, blkcipher_walk *walk)
{
	static bool warned;
	if (in_hardirq()) {
		if (!warned) {
			warned = true;
			warn_slowpath_null("crypto/blkcipher", 326);
		}
		return -EDEADLK;
	}

	walk->iv = static_cast<u8 *>(desc->info);
	walk->nbytes = walk->total;
	if (!walk->total)
		return 0;

	walk->buffer = nullptr;
	walk->page = nullptr;
	if (reinterpret_cast<uintptr_t>(walk->iv) & walk->alignmask) {
		int err = blkcipher_walk_copy_iv(walk);
		if (err) {
			walk->nbytes = 0;
			return err;
		}
	}
	scatterwalk_start(&walk->in, walk->in_sg);
	scatterwalk_start(&walk->out, walk->out_sg);
	return blkcipher_walk_step(desc, walk);
}

static int
blkcipher_walk_setup(blkcipher_call_desc *desc, blkcipher_walk *walk, int mode,
		     unsigned int blocksize)
{
	crypto_alg *alg = desc->tfm->alg;
	walk->flags = mode;
	walk->walk_blocksize = blocksize;
	walk->cipher_blocksize = alg->block_size;
	walk->ivsize = alg->u.blkcipher.ivsize;
	walk->alignmask = alg->align_mask;
	return blkcipher_walk_begin(desc, walk);
}

int
blkcipher_walk_virt(blkcipher_call_desc *desc, blkcipher_walk *walk)
{
	return blkcipher_walk_setup(desc, walk, 0, desc->tfm->alg->block_size);
}

int
blkcipher_walk_phys(blkcipher_call_desc *desc, blkcipher_walk *walk)
{
	return blkcipher_walk_setup(desc, walk, BLKCIPHER_WALK_PHYS, desc->tfm->alg->block_size);
}

int
blkcipher_walk_virt_block(blkcipher_call_desc *desc, blkcipher_walk *walk,
			  unsigned int blocksize)
{
	return blkcipher_walk_setup(desc, walk, 0, blocksize);
}

} // namespace kernel
