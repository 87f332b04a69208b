// Memory below the object allocator: fuzzed buffers are linear, so whole pages are never
// handed out (a request fails, as under memory pressure) and page references are a bug;
// vmalloc areas are kmalloc blocks (host addresses may lie above the board's VMALLOC_START, so
// a kmalloc block may come back through vfree) and block sizes come from the host allocator.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include <kernel/mm/page_alloc.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/net/core/net.h>
#include <kernel/net/core/skbuff.h>

namespace kernel {

int mm_reserve_users;

page *
kernel_pages_alloc(gfp_t, unsigned)
{
	return nullptr;
}

bool
gfp_reserves_allowed(gfp_t)
{
	return false;
}

void
get_page(page *)
{
	std::fprintf(stderr, "fuzz: a page reference on a linear buffer\n");
	std::abort();
}

void
put_page(page *)
{
	std::fprintf(stderr, "fuzz: a page reference on a linear buffer\n");
	std::abort();
}

netdev_frag_cache netdev_rx_frag_cache;
// No buffer here lies in a page block, so the map is never read.
page *mem_map;
unsigned long mem_map_first_pfn;

void *
netdev_frag_take(unsigned, gfp_t, page **)
{
	return nullptr;
}

void *
netdev_frag_take_irqs_off(unsigned, gfp_t, page **)
{
	return nullptr;
}

int
skb_copy_ubufs(sk_buff *, gfp_t)
{
	std::fprintf(stderr, "fuzz: zero-copy pages on a fuzzed buffer\n");
	std::abort();
}

size_t
ksize(const void *p)
{
	return malloc_usable_size(const_cast<void *>(p));
}

void *
vmalloc(unsigned long size)
{
	return kmalloc(size, GFP_KERNEL);
}

void
vfree(const void *p)
{
	kfree(p);
}

} // namespace kernel
