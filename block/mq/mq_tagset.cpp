// Tag sets: what a multi-queue driver declares about its hardware queues, completed with a
// tag map and preallocated requests per hardware queue. Requests sit in slots carved from
// the largest page blocks the allocator gives (up to 64 KiB), each slot the request record
// followed by the driver's command bytes.
#include "mq.h"

#include <kernel/errno.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr unsigned MAX_SLOT_ORDER = 4;
constexpr size_t PAGE_BYTES = 4096;

size_t
slot_size(const mq_tagset *set)
{
	return (sizeof(request) + set->cmd_size + 31) & ~size_t(31);
}

unsigned
page_order_for(size_t remaining)
{
	unsigned order = MAX_SLOT_ORDER;
	while (order && remaining < (PAGE_BYTES << (order - 1)))
		order--;
	return order;
}

// One page block of slots, its order kept in the first page: the page, or null.
page *
alloc_slot_block(size_t remaining, size_t slot, unsigned *order_out)
{
	int order = int(page_order_for(remaining));
	for (; order >= 0 && (PAGE_BYTES << order) >= slot; order--) {
		page *pg = kernel_pages_alloc(GFP_KERNEL | __GFP_NOWARN | __GFP_NORETRY | __GFP_ZERO,
					      unsigned(order));
		if (pg) {
			pg->private_ = unsigned(order);
			*order_out = unsigned(order);
			return pg;
		}
	}
	return nullptr;
}

int
carve_slots(mq_tagset *set, mq_tag_map *tags, unsigned hctx_index, page *pg, unsigned order,
	    unsigned *next)
{
	const size_t slot = slot_size(set);
	auto *p = static_cast<u8 *>(page_address(pg));
	size_t room = PAGE_BYTES << order;
	for (; room >= slot && *next < set->queue_depth; room -= slot, p += slot) {
		auto *rq = reinterpret_cast<request *>(p);
		tags->rqs[*next] = rq;
		rq->atomic_bits = 0;
		rq->command_flags = 0;
		if (set->ops->prepare_request &&
		    set->ops->prepare_request(set->driver_data, rq, hctx_index, *next, set->node)) {
			tags->rqs[*next] = nullptr;
			return -ENOMEM;
		}
		(*next)++;
	}
	return 0;
}

// The tag maps of the first count hardware queues built; halving retries the rest.
void
free_maps(mq_tagset *set, unsigned count)
{
	for (unsigned i = 0; i < count; i++) {
		if (set->tags[i])
			mq_request_map_free(set, set->tags[i], i);
		set->tags[i] = nullptr;
	}
}

int
alloc_maps(mq_tagset *set)
{
	for (unsigned i = 0; i < set->nr_hw_queues; i++) {
		set->tags[i] = mq_request_map_create(set, i);
		if (!set->tags[i]) {
			free_maps(set, i);
			return -ENOMEM;
		}
	}
	return 0;
}

} // namespace

mq_tag_map *
mq_request_map_create(mq_tagset *set, unsigned hctx_index)
{
	mq_tag_map *tags = mq_tag_map_create(set->queue_depth, set->reserved_tags, set->node);
	if (!tags)
		return nullptr;
	tags->rqs = static_cast<request **>(kzalloc(set->queue_depth * sizeof(request *),
						    GFP_KERNEL | __GFP_NOWARN | __GFP_NORETRY));
	if (!tags->rqs) {
		mq_tag_map_free(tags);
		return nullptr;
	}
	const size_t slot = slot_size(set);
	unsigned made = 0;
	while (made < set->queue_depth) {
		unsigned order = 0;
		page *pg = alloc_slot_block(slot * (set->queue_depth - made), slot, &order);
		if (!pg)
			goto fail;
		list_add_tail(&pg->lru, &tags->page_list);
		if (carve_slots(set, tags, hctx_index, pg, order, &made))
			goto fail;
	}
	return tags;
fail:
	mq_request_map_free(set, tags, hctx_index);
	return nullptr;
}

void
mq_request_map_free(mq_tagset *set, mq_tag_map *tags, unsigned hctx_index)
{
	if (set->ops->release_request && tags->rqs) {
		for (unsigned i = 0; i < tags->nr_tags; i++) {
			if (!tags->rqs[i])
				continue;
			set->ops->release_request(set->driver_data, tags->rqs[i], hctx_index, i);
			tags->rqs[i] = nullptr;
		}
	}
	while (!list_empty(&tags->page_list)) {
		page *pg = container_of(tags->page_list.next, page, lru);
		list_del_init(&pg->lru);
		__free_pages(pg, unsigned(pg->private_));
	}
	kfree(tags->rqs);
	mq_tag_map_free(tags);
}

int
blk_mq_alloc_tag_set(mq_tagset *set)
{
	// Reserved tags leave at least one normal tag; compared without reserved + 1, which
	// wraps for the largest count.
	if (!set->nr_hw_queues || !set->queue_depth || set->reserved_tags >= set->queue_depth ||
	    !set->ops || !set->ops->queue_request || !set->ops->map_processor)
		return -EINVAL;
	if (set->queue_depth > MQ_MAX_DEPTH) {
		printk(KERN_INFO "blk-mq: reduced tag depth to %u\n", MQ_MAX_DEPTH);
		set->queue_depth = MQ_MAX_DEPTH;
	}
	set->tags = static_cast<mq_tag_map **>(kzalloc(set->nr_hw_queues * sizeof(mq_tag_map *),
						       GFP_KERNEL));
	if (!set->tags)
		return -ENOMEM;
	const u32 asked = set->queue_depth;
	while (alloc_maps(set)) {
		set->queue_depth /= 2;
		if (!set->queue_depth || set->reserved_tags >= set->queue_depth) {
			printk(KERN_ERR "blk-mq: failed to allocate request map\n");
			kfree(set->tags);
			set->tags = nullptr;
			return -ENOMEM;
		}
	}
	if (set->queue_depth != asked)
		printk(KERN_INFO "blk-mq: reduced tag depth (%u -> %u)\n", asked, set->queue_depth);
	__mutex_init(&set->tag_list_lock, "&set->tag_list_lock", nullptr);
	list_init(&set->tag_list);
	return 0;
}

void
blk_mq_free_tag_set(mq_tagset *set)
{
	if (!set->tags)
		return;
	free_maps(set, set->nr_hw_queues);
	kfree(set->tags);
	set->tags = nullptr;
}

request *
blk_mq_tag_to_rq(mq_tag_map *tags, unsigned tag)
{
	if (tag >= tags->nr_tags)
		return nullptr;
	request *rq = tags->rqs[tag];
	if (rq && (rq->command_flags & RQ_FLUSH_SEQ) == 0)
		return rq;
	if (!rq)
		return nullptr;
	// A flush borrows the tag of the request it was started for.
	mq_sw_context *ctx = rq_ctx(rq);
	if (!ctx)
		return rq;
	mq_hw_context *hctx = mq_hctx_of(ctx->queue, ctx);
	request *flush_rq = mq_flush_request_of(hctx);
	if (flush_rq && flush_rq->tag_number == int(tag))
		return flush_rq;
	return rq;
}

} // namespace kernel
