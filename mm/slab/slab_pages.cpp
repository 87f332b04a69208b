// Slabs as pages: growing a cache by one slab (pages from the page allocator, the index
// array, the constructor run over every object) and giving a slab's pages back, at once or
// after an RCU grace period for caches whose readers may still look at freed objects.
#include <kernel/irq/irqflags.h>
#include <kernel/locking/rcu_sync.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/reclaim/vmscan.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_state.h>
#include <kernel/printk/panic.h>

#include "slab_cache.h"

namespace kernel {

bool reserve_slabs_present;

namespace {

// Placement and reclaim bits a slab allocation keeps of the caller's flags.
constexpr gfp_t slab_grow_flags_mask = 0x73ef0;
// The same without the placement bits, for off-slab index arrays.
constexpr gfp_t index_array_flags_mask = 0x13ef0;
// Bits that no slab may be grown with: high memory, 32-bit DMA, anything from bit 25 up.
constexpr gfp_t slab_grow_flags_forbidden = __GFP_HIGHMEM | __GFP_DMA32 | ~0x1ffffffu;
constexpr gfp_t gfp_no_tracking = 0x200000;

static_assert(sizeof(rcu_head) == sizeof(list_link), "a dying slab's LRU link is its RCU record");

zone_stat_item
slab_counter(const kmem_cache *cache)
{
	return cache->flags & CACHE_FLAG_RECLAIMABLE ? NR_SLAB_RECLAIMABLE : NR_SLAB_UNRECLAIMABLE;
}

page *
slab_pages_get(kmem_cache *cache, gfp_t gfp)
{
	gfp |= cache->slab_page_flags | gfp_no_tracking;
	if (cache->flags & CACHE_FLAG_RECLAIMABLE)
		gfp |= __GFP_RECLAIMABLE;
	page *head = __alloc_pages_nodemask(gfp, cache->slab_order, node_zonelist(), nullptr);
	if (!head)
		return nullptr;
	// The mark shares the index word, which the index array's address overwrites later.
	bool from_reserves = *reinterpret_cast<const u8 *>(&head->index) != 0;
	if (from_reserves)
		reserve_slabs_present = true;
	mod_zone_page_state(page_zone(head), slab_counter(cache), long(1) << cache->slab_order);
	page_flag_set(head, PG_slab);
	if (from_reserves)
		page_flag_set(head, PG_active);
	return head;
}

void
slab_pages_put(kmem_cache *cache, page *head)
{
	if (!page_flag_test(head, PG_slab))
		panic("slab: releasing page %p of %s, which is no slab", static_cast<void *>(head),
		      cache->name ? cache->name : "(unnamed)");
	mod_zone_page_state(page_zone(head), slab_counter(cache), -(long(1) << cache->slab_order));
	page_flag_clear(head, PG_active);
	page_flag_clear(head, PG_slab);
	head->mapcount = -1;
	head->mapping = nullptr;
	head->index = 0;
	head->private_ = 0;
	// A reclaimer's shrinkers freed this slab: its pages count towards what it reclaimed.
	if (task_struct *task = get_current(); task && task->reclaim_state)
		task->reclaim_state->reclaimed_slab += 1ul << cache->slab_order;
	__free_pages(head, cache->slab_order);
}

void
slab_pages_put_after_grace_period(rcu_head *record)
{
	page *head = slab_of_link(reinterpret_cast<list_link *>(record));
	slab_pages_put(slab_cache_of(head), head);
}

// Where the index array of a new slab goes: right at its colour offset, or (off-slab) into
// an object of the index-array class. Null when that object cannot be had.
u8 *
slab_index_array_place(kmem_cache *cache, u8 *start, gfp_t gfp)
{
	if (cache->flags & CACHE_FLAG_OFF_SLAB)
		return static_cast<u8 *>(
			kmem_cache_alloc(cache->index_array_cache, gfp & index_array_flags_mask));
	return start;
}

void
slab_objects_init(kmem_cache *cache, page *head, u8 *index_array, u8 *first)
{
	head->private_ = reinterpret_cast<unsigned long>(cache);
	head->index = reinterpret_cast<unsigned long>(index_array);
	head->mapping = first;
	head->mapcount = 0;
	for (u32 i = 0; i < cache->objperslab; i++) {
		if (cache->constructor)
			cache->constructor(first + i * cache->objsize);
		index_array[i] = u8(i);
	}
}

// A new slab with every object free and constructed, or null.
page *
slab_make(kmem_cache *cache, gfp_t gfp, u32 colour_offset)
{
	page *head = slab_pages_get(cache, gfp);
	if (!head)
		return nullptr;
	u8 *start = static_cast<u8 *>(page_address(head)) + colour_offset;
	u8 *index_array = slab_index_array_place(cache, start, gfp);
	if (!index_array) {
		slab_pages_put(cache, head);
		return nullptr;
	}
	u8 *first = cache->flags & CACHE_FLAG_OFF_SLAB ? start : start + cache->index_array_size;
	slab_objects_init(cache, head, index_array, first);
	return head;
}

} // namespace

bool
cache_grow_irqs_off(kmem_cache *cache, gfp_t gfp)
{
	if (gfp & slab_grow_flags_forbidden)
		panic("slab: cache %s grown with flags %#x", cache->name ? cache->name : "(unnamed)",
		      gfp);
	gfp &= slab_grow_flags_mask;

	cache_node *node = cache->node;
	u32 colour_offset = node->next_colour * cache->colour_step;
	if (++node->next_colour >= cache->colour_count)
		node->next_colour = 0;

	// A sleeping allocation must not keep interrupts off while it waits for pages.
	bool may_sleep = gfp & __GFP_WAIT;
	if (may_sleep)
		local_irq_enable();
	page *head = slab_make(cache, gfp, colour_offset);
	if (may_sleep)
		local_irq_disable();
	if (!head)
		return false;
	list_add_tail(&head->lru, &node->slabs_free);
	node->free_objects += cache->objperslab;
	return true;
}

void
slab_destroy(kmem_cache *cache, page *head)
{
	u8 *index_array = slab_index_array(head);
	if (!(cache->flags & CACHE_FLAG_RCU_PAGES))
		slab_pages_put(cache, head);
	else
		call_rcu(reinterpret_cast<rcu_head *>(&head->lru), slab_pages_put_after_grace_period);
	// The array is only read while the slab is live, so it need not wait for readers.
	if (cache->flags & CACHE_FLAG_OFF_SLAB)
		kmem_cache_free(cache->index_array_cache, index_array);
}

void
slab_list_destroy(kmem_cache *cache, list_link *list)
{
	while (!list_empty(list)) {
		page *head = slab_of_link(list->next);
		list_del(&head->lru);
		slab_destroy(cache, head);
	}
}

} // namespace kernel
