// The reaper on its own: started at boot on the system queue, it comes back every two
// seconds and trims the arrays that went unused since its last visit.
#include <kernel/ktest.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/time/timer.h>

#include "slab_test.h"

namespace kernel {

namespace {

// A constructor keeps the cache from merging with another one of the same size.
void
untouched(void *)
{
}

} // namespace

KTEST(slab_reaper, trims_an_idle_array_without_being_called)
{
	if (!slab_test_allocator_up())
		return;
	kmem_cache *cache = kmem_cache_create("reaper_test_20", 20, 8, 0, untouched);
	KTEST_ASSERT(cache != nullptr);
	void *objects[30];
	for (void *&object : objects)
		object = kmem_cache_alloc(cache, GFP_KERNEL);
	for (void *object : objects)
		kmem_cache_free(cache, object);
	// The refills brought a batch more than was handed out; the frees put all back.
	object_array *array = cache->cpu_array;
	const u32 held = array->available;
	KTEST_EXPECT(held >= 30u);
	// The first visit only clears the mark the frees left; a later one trims the array.
	msleep(7000);
	KTEST_EXPECT(array->available < held);
	KTEST_EXPECT_EQ(kmem_cache_shrink(cache), 0);
	kmem_cache_destroy(cache);
}

} // namespace kernel
