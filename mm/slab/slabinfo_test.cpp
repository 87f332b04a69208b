// /proc/slabinfo on the board: the text, the accounting checks behind it, the tuning write
// and the errors of a write that cannot be applied; and the allocator's boot options.
#include <kernel/errno.h>
#include <kernel/init/init_options.h>
#include <kernel/ktest.h>
#include <lib/string.h>
#include <lib/text/vsprintf.h>

#include "slab_test.h"

namespace kernel {

namespace {

char slabinfo_buffer[16384];

void
ctor_nothing(void *)
{
}

const boot_option *
option_named(const char *name)
{
	for (const boot_option *p = boot_option_table_begin(); p < boot_option_table_end(); p++)
		if (!strcmp(p->name, name))
			return p;
	return nullptr;
}

} // namespace

KTEST(slabinfo, header_and_one_line_per_cache_newest_first)
{
	if (!slab_test_allocator_up())
		return;
	kmem_cache *cache = kmem_cache_create("slabinfo_test", 20, 8, 0, ctor_nothing);
	KTEST_ASSERT(cache != nullptr);
	void *object = kmem_cache_alloc(cache, GFP_KERNEL);
	size_t length = slabinfo_text(slabinfo_buffer, sizeof slabinfo_buffer);
	KTEST_EXPECT(length < sizeof slabinfo_buffer);
	KTEST_EXPECT_EQ(strlen(slabinfo_buffer), length);
	const char header[] =
		"slabinfo - version: 2.1\n"
		"# name            <active_objs> <num_objs> <objsize> <objperslab> <pagesperslab>"
		" : tunables <limit> <batchcount> <sharedfactor>"
		" : slabdata <active_slabs> <num_slabs> <sharedavail>\n";
	KTEST_EXPECT(!strncmp(slabinfo_buffer, header, sizeof header - 1));
	// The newest cache comes first: 16 objects left the slab for the per-CPU array.
	const char line[] = "slabinfo_test         16    163     24  163    1 : tunables  120   60    0"
			    " : slabdata      1      1      0\n";
	KTEST_EXPECT(!strncmp(slabinfo_buffer + sizeof header - 1, line, sizeof line - 1));
	KTEST_EXPECT(strstr(slabinfo_buffer, "\nkmalloc-128 ") != nullptr);
	KTEST_EXPECT(strstr(slabinfo_buffer, "\nkmem_cache ") != nullptr);

	// A short buffer gets a terminated prefix and the length it would need.
	char small[32];
	KTEST_EXPECT_EQ(slabinfo_text(small, sizeof small), length);
	KTEST_EXPECT_EQ(strlen(small), sizeof small - 1);

	kmem_cache_free(cache, object);
	kmem_cache_destroy(cache);
}

KTEST(slabinfo, accounting_errors_are_found)
{
	if (!slab_test_allocator_up())
		return;
	kmem_cache *cache = kmem_cache_create("slabinfo_check", 20, 8, 0, ctor_nothing);
	KTEST_ASSERT(cache != nullptr);
	void *object = kmem_cache_alloc(cache, GFP_KERNEL);
	slab_usage usage;
	slab_usage_report(cache, &usage);
	KTEST_EXPECT(usage.error == nullptr);
	KTEST_EXPECT_EQ(usage.active_objects, 16ul);
	KTEST_EXPECT_EQ(usage.total_objects, 163ul);
	KTEST_EXPECT_EQ(usage.active_slabs, 1ul);
	KTEST_EXPECT_EQ(usage.total_slabs, 1ul);
	// A counter that disagrees with the lists is reported, then put right again.
	cache->node->free_objects++;
	slab_usage_report(cache, &usage);
	KTEST_EXPECT_STREQ(usage.error, "free_objects accounting error");
	cache->node->free_objects--;
	kmem_cache_free(cache, object);
	kmem_cache_destroy(cache);
}

KTEST(slabinfo, tuning_write_resizes_the_arrays)
{
	if (!slab_test_allocator_up())
		return;
	kmem_cache *cache = kmem_cache_create("slabinfo_tune", 20, 8, 0, ctor_nothing);
	KTEST_ASSERT(cache != nullptr);
	// Objects held by the old array go back to their slabs with it.
	void *object = kmem_cache_alloc(cache, GFP_KERNEL);
	const char text[] = "slabinfo_tune 64 32 2\n";
	KTEST_EXPECT_EQ(slabinfo_write_kernel(text, strlen(text)), ssize_t(strlen(text)));
	KTEST_EXPECT_EQ(cache->limit, 64u);
	KTEST_EXPECT_EQ(cache->batchcount, 32u);
	KTEST_EXPECT_EQ(cache->sharedfactor, 2u);
	KTEST_EXPECT_EQ(cache->cpu_array->limit, 64u);
	KTEST_EXPECT_EQ(cache->cpu_array->available, 0u);
	KTEST_EXPECT_EQ(cache->node->free_objects, cache->objperslab - 1);
	object_array *shared = cache->node->shared_array;
	KTEST_EXPECT(shared != nullptr);
	if (shared) {
		KTEST_EXPECT_EQ(shared->limit, 64u);
		KTEST_EXPECT_EQ(shared->batchcount, SHARED_ARRAY_MARKER);
	}
	KTEST_EXPECT_EQ(cache->node->free_object_limit, 2 * 32u + cache->objperslab);

	// A full per-CPU array now flushes into the shared array, and refills come from it.
	void *objects[65];
	for (u32 i = 0; i < 65; i++)
		objects[i] = kmem_cache_alloc(cache, GFP_KERNEL);
	for (u32 i = 0; i < 65; i++)
		kmem_cache_free(cache, objects[i]);
	if (shared)
		KTEST_EXPECT_EQ(shared->available, 32u);
	KTEST_EXPECT_EQ(cache->cpu_array->available, 48u);

	kmem_cache_free(cache, object);
	KTEST_EXPECT_EQ(kmem_cache_shrink(cache), 0);
	kmem_cache_destroy(cache);
}

KTEST(slabinfo, writes_that_cannot_be_applied_are_refused)
{
	if (!slab_test_allocator_up())
		return;
	kmem_cache *cache = kmem_cache_create("slabinfo_refuse", 20, 8, 0, ctor_nothing);
	KTEST_ASSERT(cache != nullptr);
	char too_long[200];
	memset(too_long, 'x', sizeof too_long);
	struct {
		const char *text;
		size_t count;
		ssize_t result;
	} cases[] = {
		{"slabinfo_refuse 0 1 0", 0, -EINVAL},		// limit below 1
		{"slabinfo_refuse 8 0 0", 0, -EINVAL},		// batch below 1
		{"slabinfo_refuse 8 9 0", 0, -EINVAL},		// batch above the limit
		{"slabinfo_refuse 8 4 -1", 0, -EINVAL},		// negative shared factor
		{"slabinfo_refuse 8 4", 0, -EINVAL},		// fewer than three numbers
		{"slabinfo_refuse", 0, -EINVAL},		// no blank
		{"no_such_cache 8 4 0", 0, -EINVAL},
		{"slabinfo_refus 8 4 0", 0, -EINVAL},		// names match exactly
		{too_long, sizeof too_long, -EINVAL},
		{too_long, 129, -EINVAL},
		// Arrays that could never be allocated.
		{"slabinfo_refuse 2000000000 1 0", 0, -ENOMEM},
		{"slabinfo_refuse 100 100 2000000000", 0, -ENOMEM},
	};
	for (const auto &c : cases) {
		size_t count = c.count ? c.count : strlen(c.text);
		KTEST_EXPECT_EQ(slabinfo_write_kernel(c.text, count), c.result);
		KTEST_EXPECT_EQ(cache->limit, 120u);
		KTEST_EXPECT_EQ(cache->batchcount, 60u);
		KTEST_EXPECT_EQ(cache->sharedfactor, 0u);
		KTEST_EXPECT(cache->node->shared_array == nullptr);
	}
	// The count bounds the text even without a terminator inside it.
	const char prefix[] = "slabinfo_refuse 8 4 0 trailing";
	KTEST_EXPECT_EQ(slabinfo_write_kernel(prefix, 21), 21);
	KTEST_EXPECT_EQ(cache->limit, 8u);
	// A user buffer that cannot be read.
	KTEST_EXPECT_EQ(slabinfo_write(user_ptr<const char>(0), 10), -EFAULT);
	KTEST_EXPECT_EQ(slabinfo_write(user_ptr<const char>(0), 129), -EINVAL);
	kmem_cache_destroy(cache);
}

KTEST(slabinfo, boot_options_of_the_allocator)
{
	const boot_option *max_order = option_named("slab_max_order=");
	const boot_option *nomerge = option_named("slab_nomerge");
	const boot_option *noalien = option_named("noaliencache");
	KTEST_ASSERT(max_order && nomerge && noalien);
	unsigned saved_order = slab_max_order;
	bool saved_set = slab_max_order_set;
	struct {
		const char *text;
		unsigned order;
	} cases[] = {{"15", 10}, {"-3", 0}, {"1", 1}, {"10", 10}};
	for (const auto &c : cases) {
		char text[8];
		strlcpy(text, c.text, sizeof text);
		KTEST_EXPECT_EQ(max_order->handler(text), 1);
		KTEST_EXPECT_EQ(slab_max_order, c.order);
		KTEST_EXPECT(slab_max_order_set);
	}
	slab_max_order = saved_order;
	slab_max_order_set = saved_set;

	bool saved_nomerge = slab_nomerge;
	char none[1] = "";
	KTEST_EXPECT_EQ(nomerge->handler(none), 1);
	KTEST_EXPECT(slab_nomerge);
	// With the switch set even identical requests get caches of their own.
	if (slab_allocator_ready()) {
		kmem_cache *a = kmem_cache_create("nomerge_test_a", 1092, 0, 0, nullptr);
		kmem_cache *b = kmem_cache_create("nomerge_test_b", 1092, 0, 0, nullptr);
		KTEST_EXPECT(a != nullptr && b != nullptr && a != b);
		kmem_cache_destroy(b);
		kmem_cache_destroy(a);
	}
	slab_nomerge = saved_nomerge;
	KTEST_EXPECT_EQ(noalien->handler(none), 1);
	KTEST_EXPECT(!slab_use_alien_caches);
}

} // namespace kernel
