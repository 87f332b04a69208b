// kmalloc on the board: which class serves which size, the zero-size pointer, requests too
// large to serve, zeroing, reallocation and the classes start-up leaves behind.
#include <kernel/irq/irqflags.h>
#include <kernel/ktest.h>
#include <kernel/mm/slab/kmalloc_block.h>
#include <kernel/mm/slab/kmem_cache.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "slab_test.h"

namespace kernel {

namespace {

struct class_case {
	size_t size;
	u32 class_size;		// 0: no class serves it
};

const class_case class_cases[] = {
	{1, 128}, {100, 128}, {128, 128}, {129, 256}, {192, 256}, {193, 256}, {256, 256},
	{257, 512}, {512, 512}, {513, 1024}, {1024, 1024}, {4096, 4096}, {4097, 8192},
	{65536, 65536}, {(4u << 20) - 1, 4u << 20}, {4u << 20, 4u << 20},
	{(4u << 20) + 1, 0}, {0x80000000u, 0}, {0xffffffffu, 0},
};

} // namespace

KTEST(kmalloc, size_classes_from_128_bytes_to_4_mib)
{
	if (!slab_test_allocator_up())
		return;
	for (const class_case &c : class_cases) {
		kmem_cache *cache = kmalloc_size_class(c.size, __GFP_NOWARN);
		if (!c.class_size) {
			KTEST_EXPECT(cache == nullptr);
			continue;
		}
		KTEST_EXPECT(cache != nullptr && !ZERO_OR_NULL_PTR(cache));
		if (cache && !ZERO_OR_NULL_PTR(cache))
			KTEST_EXPECT_EQ(cache->objsize, c.class_size);
	}
	// The smaller requests are real allocations with class-sized, 128-byte aligned blocks.
	for (const class_case &c : class_cases) {
		if (!c.class_size || c.class_size > 65536)
			continue;
		void *p = kmalloc(c.size, GFP_KERNEL);
		KTEST_EXPECT(p != nullptr);
		if (!p)
			continue;
		KTEST_EXPECT_EQ(ksize(p), size_t(c.class_size));
		KTEST_EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);
		memset(p, 0xa5, c.size);
		kfree(p);
	}
}

KTEST(kmalloc, too_large_requests_fail_cleanly)
{
	if (!slab_test_allocator_up())
		return;
	size_t sizes[] = {(4u << 20) + 1, 0x7fffffffu, 0xfffffff0u, 0xffffffffu};
	for (size_t size : sizes) {
		KTEST_EXPECT(kmalloc(size, GFP_KERNEL | __GFP_NOWARN) == nullptr);
		KTEST_EXPECT(kzalloc(size, GFP_KERNEL | __GFP_NOWARN) == nullptr);
		KTEST_EXPECT(krealloc(nullptr, size, GFP_KERNEL | __GFP_NOWARN) == nullptr);
	}
	// A failed growth leaves the old block valid and in place.
	char *p = static_cast<char *>(kmalloc(10, GFP_KERNEL));
	KTEST_ASSERT(p != nullptr);
	strcpy(p, "kept");
	KTEST_EXPECT(krealloc(p, 0xffffffffu, GFP_KERNEL | __GFP_NOWARN) == nullptr);
	KTEST_EXPECT_STREQ(p, "kept");
	kfree(p);
}

KTEST(kmalloc, largest_class_and_page_blocks)
{
	if (!slab_test_allocator_up())
		return;
	// The 4 MiB class: one object per order-10 slab, whose pages go back on shrinking. Late
	// in a run of every suite on the 16 MiB board the free memory may hold no aligned 4 MiB
	// block at all; then only the shrink is checked.
	long slab_pages = global_page_state(NR_SLAB_UNRECLAIMABLE);
	const bool block_free = NODE_DATA(0)->node_zones[ZONE_NORMAL].free_area[10].nr_free > 0;
	if (!block_free)
		printk(KERN_INFO "note: no free 4 MiB block; the 4 MiB class is not allocated\n");
	void *huge = block_free ? kmalloc(4u << 20, GFP_KERNEL) : nullptr;
	KTEST_EXPECT(huge != nullptr || !block_free);
	if (huge) {
		KTEST_EXPECT_EQ(ksize(huge), size_t(4u << 20));
		KTEST_EXPECT_EQ(global_page_state(NR_SLAB_UNRECLAIMABLE), slab_pages + 1024);
		kfree(huge);
	}
	KTEST_EXPECT_EQ(kmem_cache_shrink(kmalloc_caches[KMALLOC_SHIFT_HIGH]), 0);
	KTEST_EXPECT_EQ(global_page_state(NR_SLAB_UNRECLAIMABLE), slab_pages);
	// Blocks straight from the page allocator are sized and freed by kfree too.
	long free_pages = global_page_state(NR_FREE_PAGES);
	unsigned orders[] = {0, 2};
	for (unsigned order : orders) {
		void *block = kmalloc_order(PAGE_SIZE << order, GFP_KERNEL, order);
		KTEST_EXPECT(block != nullptr);
		if (!block)
			continue;
		KTEST_EXPECT_EQ(ksize(block), PAGE_SIZE << order);
		kfree(block);
	}
	KTEST_EXPECT(kmalloc_order(1, GFP_KERNEL | __GFP_NOWARN, 11) == nullptr);
	// Single pages may wait on the per-CPU lists, but nothing larger is lost.
	KTEST_EXPECT(global_page_state(NR_FREE_PAGES) + 1 >= free_pages);
}

KTEST(kmalloc, the_paired_push_returns_both_objects_or_neither)
{
	if (!slab_test_allocator_up())
		return;
	kmem_cache *class_256 = kmalloc_caches[8];
	void *block = kmalloc(200, GFP_KERNEL);
	void *pages = kmalloc_order(PAGE_SIZE << 2, GFP_KERNEL, 2);
	KTEST_ASSERT(block != nullptr && pages != nullptr);
	KTEST_EXPECT(kmalloc_block_cache(block) == class_256);
	KTEST_EXPECT(kmalloc_block_cache(pages) == nullptr);
	kfree(pages);

	// A constructor keeps the cache apart from every other.
	kmem_cache *cache = kmem_cache_create("push_two_test", 48, 8, 0, [](void *) {});
	KTEST_ASSERT(cache != nullptr);
	object_array *array = cache->cpu_array;
	static void *objects[SLAB_MAX_OBJECTS + 2];
	const u32 count = array->limit + 1;
	KTEST_ASSERT(count <= SLAB_MAX_OBJECTS + 2);
	for (u32 i = 0; i < count; i++) {
		objects[i] = kmem_cache_alloc(cache, GFP_KERNEL);
		KTEST_ASSERT(objects[i] != nullptr);
	}
	// Fill the array to one free entry, keeping two objects back.
	u32 left = count;
	{
		irq_guard irqs_off;
		while (array->available < array->limit - 1)
			KTEST_EXPECT(kmem_cache_cpu_push(cache, objects[--left]));
	}
	KTEST_ASSERT(left >= 2);
	const u32 held = array->available;
	bool pushed;
	{
		irq_guard irqs_off;
		// One cache for both needs two entries: neither object goes back.
		pushed = kmem_cache_cpu_push_two(cache, objects[left - 1], cache, objects[left - 2]);
	}
	KTEST_EXPECT(!pushed);
	KTEST_EXPECT_EQ(array->available, held);
	// Reserve users decline it even with room, in any pair of caches.
	mm_reserve_users_inc();
	{
		irq_guard irqs_off;
		pushed = kmem_cache_cpu_push_two(class_256, block, cache, objects[left - 1]);
	}
	mm_reserve_users_dec();
	KTEST_EXPECT(!pushed);
	KTEST_EXPECT_EQ(array->available, held);
	// With an entry taken out, both go back, to the top of the array in order.
	void *taken = kmem_cache_alloc(cache, GFP_KERNEL);
	KTEST_ASSERT(taken != nullptr);
	{
		irq_guard irqs_off;
		pushed = kmem_cache_cpu_push_two(cache, objects[left - 1], cache, objects[left - 2]);
	}
	KTEST_EXPECT(pushed);
	KTEST_EXPECT_EQ(array->available, array->limit);
	KTEST_EXPECT(array->entries()[array->limit - 1] == objects[left - 2]);
	KTEST_EXPECT(array->entries()[array->limit - 2] == objects[left - 1]);
	left -= 2;
	kmem_cache_free(cache, taken);
	while (left)
		kmem_cache_free(cache, objects[--left]);
	kfree(block);
	KTEST_EXPECT_EQ(kmem_cache_shrink(cache), 0);
	kmem_cache_destroy(cache);
}

KTEST(kmalloc, zero_size_pointer_is_never_an_object)
{
	if (!slab_test_allocator_up())
		return;
	void *p = kmalloc(0, GFP_KERNEL);
	KTEST_EXPECT(p == ZERO_SIZE_PTR);
	KTEST_EXPECT_EQ(reinterpret_cast<uintptr_t>(p), 16u);
	KTEST_EXPECT_EQ(ksize(p), 0u);
	kfree(p);
	kzfree(p);
	kfree(nullptr);
	kzfree(nullptr);
	KTEST_EXPECT(krealloc(nullptr, 0, GFP_KERNEL) == ZERO_SIZE_PTR);
	// Growing from the zero-size pointer copies nothing and frees nothing.
	void *q = krealloc(ZERO_SIZE_PTR, 40, GFP_KERNEL);
	KTEST_EXPECT(!ZERO_OR_NULL_PTR(q));
	kfree(q);
}

KTEST(kmalloc, zeroing_and_reallocation)
{
	if (!slab_test_allocator_up())
		return;
	// Dirty a block, free it, and the same slot comes back cleared by kzalloc.
	u8 *dirty = static_cast<u8 *>(kmalloc(300, GFP_KERNEL));
	KTEST_ASSERT(dirty != nullptr);
	memset(dirty, 0xff, 512);
	kfree(dirty);
	u8 *clean = static_cast<u8 *>(kzalloc(300, GFP_KERNEL));
	KTEST_EXPECT(clean == dirty);
	if (!clean)
		return;
	u32 nonzero = 0;
	for (u32 i = 0; i < 512; i++)
		nonzero += clean[i] != 0;
	KTEST_EXPECT_EQ(nonzero, 0u);

	// Shrinking or staying within the class keeps the block.
	KTEST_EXPECT(krealloc(clean, 100, GFP_KERNEL) == clean);
	KTEST_EXPECT(krealloc(clean, 512, GFP_KERNEL) == clean);
	// Growing beyond it moves the whole old block.
	memset(clean, 0x3c, 512);
	u8 *grown = static_cast<u8 *>(krealloc(clean, 600, GFP_KERNEL));
	KTEST_ASSERT(grown != nullptr);
	KTEST_EXPECT(grown != clean);
	KTEST_EXPECT_EQ(ksize(grown), 1024u);
	KTEST_EXPECT_EQ(grown[0], 0x3c);
	KTEST_EXPECT_EQ(grown[511], 0x3c);
	// __krealloc leaves the old block to its owner.
	u8 *copy = static_cast<u8 *>(__krealloc(grown, 2000, GFP_KERNEL));
	KTEST_EXPECT(copy != nullptr && copy != grown);
	if (copy)
		KTEST_EXPECT_EQ(copy[100], 0x3c);
	KTEST_EXPECT_EQ(grown[100], 0x3c);
	kfree(copy);
	// Reallocating to 0 frees the block.
	KTEST_EXPECT(krealloc(grown, 0, GFP_KERNEL) == ZERO_SIZE_PTR);
}

KTEST(kmalloc, string_copies)
{
	if (!slab_test_allocator_up())
		return;
	char *cut = kstrndup("abcdef", 3, GFP_KERNEL);
	KTEST_EXPECT_STREQ(cut, "abc");
	kfree(cut);
	char *whole = kstrndup("ab", 100, GFP_KERNEL);
	KTEST_EXPECT_STREQ(whole, "ab");
	kfree(whole);
	KTEST_EXPECT(kstrndup(nullptr, 3, GFP_KERNEL) == nullptr);
}

KTEST(kmalloc, start_up_leaves_named_classes)
{
	if (!slab_test_allocator_up())
		return;
	for (unsigned i = 0; i < KMALLOC_CLASS_COUNT; i++) {
		if (i < KMALLOC_SHIFT_LOW) {
			KTEST_EXPECT(kmalloc_caches[i] == nullptr);
			continue;
		}
		kmem_cache *cache = kmalloc_caches[i];
		KTEST_EXPECT(cache != nullptr);
		if (!cache)
			continue;
		char name[24];
		snprintf(name, sizeof name, "kmalloc-%u", 1u << i);
		KTEST_EXPECT_STREQ(cache->name, name);
		KTEST_EXPECT_EQ(cache->requested_size, int(1u << i));
		KTEST_EXPECT_EQ(cache->align, 128);
	}
	bool node_cache_left = false;
	for (list_link *l = slab_cache_list.next; l != &slab_cache_list; l = l->next)
		node_cache_left |= !strcmp(container_of(l, kmem_cache, list)->name, "kmalloc-node");
	KTEST_EXPECT(!node_cache_left);
	KTEST_EXPECT_EQ(slab_boot_state, SLAB_BOOT_FULL);
	KTEST_EXPECT_STREQ(kmem_cache_of_caches->name, "kmem_cache");
	KTEST_EXPECT_EQ(kmem_cache_of_caches->objsize, 128u);
	KTEST_EXPECT_EQ(kmem_cache_of_caches->users, -1);
}

} // namespace kernel
