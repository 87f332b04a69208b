// Object caches on the board: merging of compatible caches, constructors, the per-CPU array's
// refill and flush, the reaper's draining, when emptied slabs go back to the page allocator,
// and shrinking.
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/mm/mmzone.h>
#include <lib/string.h>

#include "slab_test.h"

namespace kernel {

namespace {

u32 constructed;

void
count_and_fill(void *object)
{
	constructed++;
	memset(object, 0x5a, 20);
}

// A cache that shares with nothing else: its constructor forbids merging.
kmem_cache *
private_cache(const char *name, size_t size)
{
	return kmem_cache_create(name, size, 8, 0, count_and_fill);
}

} // namespace

KTEST(slab_cache, compatible_caches_merge_and_constructors_never_do)
{
	if (!slab_test_allocator_up())
		return;
	// Sizes no other cache of the image has: 1092 and 1094 bytes both need 1096-byte slots.
	kmem_cache *first = kmem_cache_create("merge_test_1092", 1092, 0, 0, nullptr);
	kmem_cache *second = kmem_cache_create("merge_test_1094", 1094, 0, 0, nullptr);
	KTEST_EXPECT(first != nullptr);
	KTEST_EXPECT(first == second);
	if (first) {
		KTEST_EXPECT_EQ(first->users, 2);
		KTEST_EXPECT_EQ(kmem_cache_size(first), 1094u);
		KTEST_EXPECT_STREQ(first->name, "merge_test_1092");
	}
	// A cache with a constructor neither joins nor accepts a merge.
	kmem_cache *with_ctor = kmem_cache_create("merge_test_ctor", 1092, 0, 0, count_and_fill);
	KTEST_EXPECT(with_ctor != nullptr && with_ctor != first);
	kmem_cache *after_ctor = kmem_cache_create("merge_test_after", 1090, 0, 0, nullptr);
	KTEST_EXPECT(after_ctor == first);
	// Different reclaim accounting keeps caches apart.
	kmem_cache *reclaimable =
		kmem_cache_create("merge_test_reclaim", 1092, 0, CACHE_FLAG_RECLAIMABLE, nullptr);
	KTEST_EXPECT(reclaimable != nullptr && reclaimable != first);

	kmem_cache_destroy(reclaimable);
	kmem_cache_destroy(after_ctor);
	kmem_cache_destroy(with_ctor);
	kmem_cache_destroy(second);
	if (first)
		KTEST_EXPECT_EQ(first->users, 1);
	kmem_cache_destroy(first);
}

KTEST(slab_cache, creation_keeps_the_layout_examples)
{
	if (!slab_test_allocator_up())
		return;
	kmem_cache *small = private_cache("layout_test_20", 20);
	KTEST_EXPECT(small != nullptr);
	if (small) {
		KTEST_EXPECT_EQ(small->objsize, 24u);
		KTEST_EXPECT_EQ(small->objperslab, 163u);
		KTEST_EXPECT_EQ(small->slab_order, 0u);
		KTEST_EXPECT(!(small->flags & CACHE_FLAG_OFF_SLAB));
		KTEST_EXPECT_EQ(small->limit, 120u);
		KTEST_EXPECT_EQ(small->batchcount, 60u);
	}
	kmem_cache *large = private_cache("layout_test_2048", 2048);
	KTEST_EXPECT(large != nullptr);
	if (large) {
		KTEST_EXPECT(large->flags & CACHE_FLAG_OFF_SLAB);
		KTEST_EXPECT_EQ(large->objperslab, 2u);
		KTEST_EXPECT(large->index_array_cache == kmalloc_caches[KMALLOC_SHIFT_LOW]);
		KTEST_EXPECT_EQ(large->limit, 24u);
		// Objects of an off-slab cache start at the page (plus colour); both come back.
		void *a = kmem_cache_alloc(large, GFP_KERNEL);
		void *b = kmem_cache_alloc(large, GFP_KERNEL);
		KTEST_EXPECT(a != nullptr && b != nullptr && a != b);
		kmem_cache_free(large, a);
		kmem_cache_free(large, b);
		KTEST_EXPECT_EQ(kmem_cache_shrink(large), 0);
	}
	// Too large for any slab, and sizes that would wrap: creation fails.
	KTEST_EXPECT(kmem_cache_create("layout_test_huge", (4u << 20) + 1, 0, 0, nullptr) == nullptr);
	KTEST_EXPECT(kmem_cache_create("layout_test_wrap", 0xfffffffeu, 0, 0, nullptr) == nullptr);
	kmem_cache_destroy(large);
	kmem_cache_destroy(small);
}

KTEST(slab_cache, constructor_runs_once_per_object_when_a_slab_is_made)
{
	if (!slab_test_allocator_up())
		return;
	kmem_cache *cache = private_cache("ctor_test", 20);
	KTEST_ASSERT(cache != nullptr);
	constructed = 0;
	u8 *object = static_cast<u8 *>(kmem_cache_alloc(cache, GFP_KERNEL));
	KTEST_EXPECT(object != nullptr);
	KTEST_EXPECT_EQ(constructed, cache->objperslab);
	if (object) {
		KTEST_EXPECT_EQ(object[0], 0x5a);
		KTEST_EXPECT_EQ(object[19], 0x5a);
	}
	// Reuse runs no constructor; the zero flag clears the requested bytes only.
	kmem_cache_free(cache, object);
	u8 *zeroed = static_cast<u8 *>(kmem_cache_alloc(cache, GFP_KERNEL | __GFP_ZERO));
	KTEST_EXPECT(zeroed == object);
	KTEST_EXPECT_EQ(constructed, cache->objperslab);
	if (zeroed) {
		KTEST_EXPECT_EQ(zeroed[0], 0);
		KTEST_EXPECT_EQ(zeroed[19], 0);
	}
	kmem_cache_free(cache, zeroed);
	kmem_cache_destroy(cache);
}

KTEST(slab_cache, per_cpu_array_refills_and_flushes_in_batches)
{
	if (!slab_test_allocator_up())
		return;
	kmem_cache *cache = private_cache("array_test", 20);
	KTEST_ASSERT(cache != nullptr);
	object_array *array = cache->cpu_array;
	// An idle array refills at most 16 objects.
	void *first = kmem_cache_alloc(cache, GFP_KERNEL);
	KTEST_EXPECT_EQ(array->available, 15u);
	KTEST_EXPECT_EQ(cache->node->free_objects, cache->objperslab - 16);
	// Once used, a refill moves a whole batch.
	void *objects[121];
	objects[0] = first;
	for (u32 i = 1; i < 121; i++)
		objects[i] = kmem_cache_alloc(cache, GFP_KERNEL);
	KTEST_EXPECT_EQ(array->available, 16u + 60u - 121u + 60u);
	// Fill the array up to its limit of 120, then free one more: the 60 oldest entries (the
	// 15 it held and the first 45 freed) go back to their slabs.
	for (u32 i = 0; i < 105; i++)
		kmem_cache_free(cache, objects[i]);
	KTEST_EXPECT_EQ(array->available, 120u);
	kmem_cache_free(cache, objects[105]);
	KTEST_EXPECT_EQ(array->available, 61u);
	KTEST_EXPECT(array->entries()[0] == objects[45]);
	KTEST_EXPECT(array->entries()[59] == objects[104]);
	KTEST_EXPECT(array->entries()[60] == objects[105]);
	for (u32 i = 106; i < 121; i++)
		kmem_cache_free(cache, objects[i]);
	KTEST_EXPECT_EQ(kmem_cache_shrink(cache), 0);
	kmem_cache_destroy(cache);
}

KTEST(slab_cache, reaper_drains_only_idle_arrays)
{
	if (!slab_test_allocator_up())
		return;
	kmem_cache *cache = private_cache("drain_test", 20);
	KTEST_ASSERT(cache != nullptr);
	object_array *array = cache->cpu_array;
	struct {
		u32 held, left;
	} cases[] = {{30, 6}, {10, 5}, {1, 0}};
	for (const auto &c : cases) {
		void *objects[30];
		for (u32 i = 0; i < c.held; i++)
			objects[i] = kmem_cache_alloc(cache, GFP_KERNEL);
		KTEST_EXPECT_EQ(kmem_cache_shrink(cache), 1);
		for (u32 i = 0; i < c.held; i++)
			kmem_cache_free(cache, objects[i]);
		KTEST_EXPECT_EQ(array->available, c.held);
		// Used since the last visit: only the mark goes.
		array->recently_used = 1;
		object_array_drain(cache, array, false);
		KTEST_EXPECT_EQ(array->available, c.held);
		KTEST_EXPECT_EQ(array->recently_used, 0u);
		// Idle: a fifth of the limit goes, at most half of what is there.
		object_array_drain(cache, array, false);
		KTEST_EXPECT_EQ(array->available, c.left);
		// The newest objects stay.
		if (c.left)
			KTEST_EXPECT(array->entries()[c.left - 1] == objects[c.held - 1]);
	}
	KTEST_EXPECT_EQ(kmem_cache_shrink(cache), 0);
	kmem_cache_destroy(cache);
}

KTEST(slab_cache, emptied_slabs_go_back_beyond_the_free_limit)
{
	if (!slab_test_allocator_up())
		return;
	// 2048-byte objects, two per slab, so slabs empty quickly; reclaimable, so that its pages
	// are counted apart from the kmalloc class that holds its index arrays.
	kmem_cache *cache =
		kmem_cache_create("free_limit_test", 2048, 8, CACHE_FLAG_RECLAIMABLE, count_and_fill);
	KTEST_ASSERT(cache != nullptr);
	KTEST_EXPECT_EQ(cache->node->free_object_limit, 2 * 12u + 2u);
	long slab_pages_before = global_page_state(NR_SLAB_RECLAIMABLE);
	constexpr u32 count = 40;
	void *objects[count];
	for (u32 i = 0; i < count; i++)
		objects[i] = kmem_cache_alloc(cache, GFP_KERNEL);
	KTEST_EXPECT(objects[count - 1] != nullptr);
	KTEST_EXPECT_EQ(cache->cpu_array->available, 0u);
	KTEST_EXPECT_EQ(global_page_state(NR_SLAB_RECLAIMABLE), slab_pages_before + 20);
	// Straight back to the slabs, as a flush returns them: 13 empty slabs (26 free objects,
	// the limit) stay, the 7 emptied after them are handed back for destruction.
	list_link destroy;
	list_init(&destroy);
	{
		irq_guard guard;
		objects_return_irqs_off(cache, objects, count, &destroy);
	}
	u32 doomed = 0;
	for (list_link *l = destroy.next; l != &destroy; l = l->next)
		doomed++;
	slab_list_destroy(cache, &destroy);
	KTEST_EXPECT_EQ(doomed, 7u);
	KTEST_EXPECT_EQ(cache->node->free_objects, 26u);
	KTEST_EXPECT_EQ(slab_test_free_slab_count(cache), 13u);
	KTEST_EXPECT_EQ(global_page_state(NR_SLAB_RECLAIMABLE), slab_pages_before + 13);
	// Shrinking an unused cache leaves no slab at all.
	KTEST_EXPECT_EQ(kmem_cache_shrink(cache), 0);
	KTEST_EXPECT_EQ(slab_test_slab_count(cache), 0u);
	KTEST_EXPECT_EQ(cache->node->free_objects, 0u);
	KTEST_EXPECT_EQ(global_page_state(NR_SLAB_RECLAIMABLE), slab_pages_before);
	kmem_cache_destroy(cache);
}

KTEST(slab_cache, returned_objects_move_their_slabs_to_the_list_their_count_says)
{
	if (!slab_test_allocator_up())
		return;
	// 1024-byte objects, four to a slab.
	kmem_cache *cache = private_cache("return_test", 1024);
	KTEST_ASSERT(cache != nullptr);
	KTEST_ASSERT(cache->objperslab == 4);
	constexpr u32 count = 70;
	void *objects[count];
	for (u32 i = 0; i < count; i++)
		objects[i] = kmem_cache_alloc(cache, GFP_KERNEL);
	KTEST_ASSERT(objects[count - 1] != nullptr);
	// Two full slabs a and b and their objects.
	page *a = slab_page_of(objects[0]), *b = nullptr;
	void *of_a[4], *of_b[4];
	u32 in_a = 0, in_b = 0;
	for (void *object : objects) {
		page *pg = slab_page_of(object);
		if (pg == a && in_a < 4)
			of_a[in_a++] = object;
		else if (pg != a && (!b || pg == b) && in_b < 4 && u32(pg->mapcount) == 4)
			b = pg, of_b[in_b++] = object;
	}
	KTEST_ASSERT(in_a == 4 && in_b == 4 && u32(a->mapcount) == 4);
	// a leaves the full list, stays the last partial slab for its second object, b goes
	// behind it, a's third object puts it behind b, b's second puts b last again.
	void *order[] = {of_a[0], of_a[1], of_b[0], of_a[2], of_b[1]};
	list_link destroy;
	list_init(&destroy);
	{
		irq_guard guard;
		objects_return_irqs_off(cache, order, 5, &destroy);
	}
	KTEST_EXPECT(list_empty(&destroy));
	KTEST_EXPECT_EQ(a->mapcount, 1);
	KTEST_EXPECT_EQ(b->mapcount, 2);
	const list_link *partial = &cache->node->slabs_partial;
	KTEST_EXPECT(partial->prev == &b->lru && partial->prev->prev == &a->lru);
	struct {
		const list_link *list;
		u32 low, high;
	} const lists[] = {{&cache->node->slabs_full, 4, 4},
			   {&cache->node->slabs_partial, 1, 3},
			   {&cache->node->slabs_free, 0, 0}};
	for (const auto &l : lists) {
		for (const list_link *link = l.list->next; link != l.list; link = link->next) {
			const u32 used = u32(slab_of_link(const_cast<list_link *>(link))->mapcount);
			KTEST_EXPECT(used >= l.low && used <= l.high);
		}
	}
	for (void *object : objects) {
		bool returned = false;
		for (void *done : order)
			returned |= done == object;
		if (!returned)
			kmem_cache_free(cache, object);
	}
	KTEST_EXPECT_EQ(kmem_cache_shrink(cache), 0);
	KTEST_EXPECT_EQ(slab_test_slab_count(cache), 0u);
	kmem_cache_destroy(cache);
}

KTEST(slab_cache, reclaimable_caches_count_their_pages_apart)
{
	if (!slab_test_allocator_up())
		return;
	kmem_cache *cache = kmem_cache_create("reclaim_test", 500, 0, CACHE_FLAG_RECLAIMABLE,
					      count_and_fill);
	KTEST_ASSERT(cache != nullptr);
	long reclaimable = global_page_state(NR_SLAB_RECLAIMABLE);
	long unreclaimable = global_page_state(NR_SLAB_UNRECLAIMABLE);
	void *object = kmem_cache_alloc(cache, GFP_KERNEL);
	KTEST_EXPECT(object != nullptr);
	KTEST_EXPECT_EQ(global_page_state(NR_SLAB_RECLAIMABLE), reclaimable + (1 << cache->slab_order));
	KTEST_EXPECT_EQ(global_page_state(NR_SLAB_UNRECLAIMABLE), unreclaimable);
	// A cache with objects in use is neither shrunk to nothing nor destroyed.
	KTEST_EXPECT_EQ(kmem_cache_shrink(cache), 1);
	kmem_cache_free(cache, object);
	KTEST_EXPECT_EQ(kmem_cache_shrink(cache), 0);
	KTEST_EXPECT_EQ(global_page_state(NR_SLAB_RECLAIMABLE), reclaimable);
	kmem_cache_destroy(cache);
}

} // namespace kernel
