// The cost of a kmalloc/kfree pair on the fast path (the per-CPU array), by class.
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/slab/slab_state.h>

namespace kernel {

namespace {

constexpr u32 pairs = 1000;

u32
kmalloc_kfree_pairs(size_t size)
{
	if (!slab_allocator_ready())
		return 0;
	// One pair first, so that the measured ones find a filled array.
	kfree(kmalloc(size, GFP_KERNEL));
	for (u32 i = 0; i < pairs; i++)
		kfree(kmalloc(size, GFP_KERNEL));
	return pairs;
}

KBENCH(kmalloc_kfree_64_bytes, "pair")
{
	return kmalloc_kfree_pairs(64);
}

KBENCH(kmalloc_kfree_1024_bytes, "pair")
{
	return kmalloc_kfree_pairs(1024);
}

} // namespace

} // namespace kernel
