// The cost of a socket buffer's life on the plain path: allocating one for a 1500-byte
// packet and freeing it.
#include <kernel/kbench.h>
#include <kernel/mm/slab/slab_state.h>
#include <kernel/net/core/skbuff.h>

namespace kernel {

namespace {

constexpr u32 rounds = 1000;

KBENCH(skb_alloc_free_1500_bytes, "pair")
{
	if (!slab_allocator_ready())
		return 0;
	// One round first, so that the measured ones find filled slab arrays.
	kfree_skb(alloc_skb(1500, GFP_ATOMIC));
	for (u32 i = 0; i < rounds; i++)
		kfree_skb(alloc_skb(1500, GFP_ATOMIC));
	return rounds;
}

KBENCH(netdev_alloc_skb_free_1500_bytes, "pair")
{
	if (!slab_allocator_ready())
		return 0;
	kfree_skb(__netdev_alloc_skb(nullptr, 1500, GFP_ATOMIC));
	for (u32 i = 0; i < rounds; i++)
		kfree_skb(__netdev_alloc_skb(nullptr, 1500, GFP_ATOMIC));
	return rounds;
}

} // namespace

} // namespace kernel
