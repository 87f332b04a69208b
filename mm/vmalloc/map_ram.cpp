// Short-lived mappings (vm_map_ram): requests of up to 32 pages are carved from 4 MiB blocks
// of the vmalloc range by bumping a count, so that the area tree is not touched per mapping.
// A block hands out its 1024 pages front to back, in power-of-two runs; pages handed back
// are only marked dirty (their TLB entries may be stale) and the block goes, lazily freed as
// one range, once every page is dirty. Blocks are found by their index in the vmalloc range
// (address - 0xc0000000) / 4 MiB in a table of one slot per possible block: the range holds
// fewer than 256 blocks, so the table never needs memory and a lookup cannot fail, even
// before the object caches are up.
#include <asm/mm/cacheflush.h>
#include <asm/mm/pgtable.h>
#include <asm/mm/tlbflush.h>
#include <kernel/locking/rcu_head.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/bug.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/mm/slab/slab.h>
#include <lib/bitmap.h>

#include "vmap_area.h"

namespace kernel {

namespace {

constexpr unsigned VMAP_BLOCK_PAGES = 1024;
constexpr unsigned long VMAP_BLOCK_SIZE = VMAP_BLOCK_PAGES * PAGE_SIZE;
// Larger requests take an area of their own.
constexpr unsigned VMAP_MAX_ALLOC = 32;

struct map_ram_block {
	vmap_area *va;
	unsigned free;		// pages never handed out yet, from the end of the block
	unsigned dirty;		// pages handed back
	u32 dirty_map[VMAP_BLOCK_PAGES / 32];
	list_link free_list;	// on the free-block list while free > 0
	rcu_head rcu;
	list_link purge;
};
static_assert(sizeof(void *) != 4 || sizeof(map_ram_block) <= 256,
	      "a block record is a 256-byte kmalloc object");

list_link free_blocks = {&free_blocks, &free_blocks};
constexpr unsigned long VMAP_BLOCK_SLOTS = (VMALLOC_END - VMALLOC_START) / VMAP_BLOCK_SIZE + 1;
map_ram_block *block_table[VMAP_BLOCK_SLOTS];
bool vmalloc_ready;

inline unsigned long
block_index(unsigned long addr)
{
	return (addr - VMALLOC_START) / VMAP_BLOCK_SIZE;
}

// The smallest order whose pages cover count.
inline unsigned
pages_order(unsigned count)
{
	unsigned order = 0;
	while ((1u << order) < count)
		order++;
	return order;
}

void
block_record_free(rcu_head *head)
{
	kfree(container_of(head, map_ram_block, rcu));
}

map_ram_block *
block_new(int node, gfp_t gfp)
{
	auto *vb = static_cast<map_ram_block *>(__kmalloc(sizeof(map_ram_block), gfp & 0x13ef0));
	if (!vb)
		return nullptr;
	vmap_area *va = alloc_vmap_area(VMAP_BLOCK_SIZE, VMAP_BLOCK_SIZE, VMALLOC_START,
					VMALLOC_END, node, gfp);
	if (IS_ERR(va)) {
		kfree(vb);
		return nullptr;
	}
	vb->va = va;
	vb->free = VMAP_BLOCK_PAGES;
	vb->dirty = 0;
	bitmap_zero(vb->dirty_map, VMAP_BLOCK_PAGES);
	list_init(&vb->purge);
	map_ram_block *&slot = block_table[block_index(va->start)];
	if (slot)
		vmalloc_bug(__LINE__);	// two blocks at one index
	slot = vb;
	list_add(&vb->free_list, &free_blocks);
	return vb;
}

void
block_release(map_ram_block *vb)
{
	map_ram_block *&slot = block_table[block_index(vb->va->start)];
	if (slot != vb)
		vmalloc_bug(__LINE__);
	slot = nullptr;
	vmap_area_free_lazy(vb->va);
	call_rcu(&vb->rcu, block_record_free);
}

void *
block_alloc(unsigned order)
{
	map_ram_block *vb;
	list_for_each_entry(vb, &free_blocks, free_list) {
		if (vb->free < (1u << order))
			continue;
		unsigned long addr = vb->va->start + (VMAP_BLOCK_PAGES - vb->free) * PAGE_SIZE;
		vb->free -= 1u << order;
		if (!vb->free)
			list_del_init(&vb->free_list);
		return reinterpret_cast<void *>(addr);
	}
	return nullptr;
}

void
block_free(unsigned long addr, unsigned order)
{
	map_ram_block *vb = block_table[block_index(addr)];
	if (!vb)
		vmalloc_bug(__LINE__);

	unsigned long size = PAGE_SIZE << order;
	flush_cache_vunmap(addr, addr + size);
	kernel_range_unmap(addr, addr + size);

	unsigned first = (addr - vb->va->start) >> PAGE_SHIFT;
	for (unsigned i = first; i < first + (1u << order); i++)
		if (find_next_bit(vb->dirty_map, i + 1, i) == i)
			vmalloc_bug(__LINE__);	// handed back twice
	bitmap_set(vb->dirty_map, first, 1u << order);
	vb->dirty += 1u << order;
	if (vb->dirty == VMAP_BLOCK_PAGES) {
		if (vb->free)
			vmalloc_bug(__LINE__);
		block_release(vb);
	}
}

} // namespace

__init void
map_ram_boot_setup()
{
	list_init(&free_blocks);
	vmalloc_ready = true;
}

void
map_ram_blocks_purge_fragmented()
{
	map_ram_block *vb, *tmp;
	list_for_each_entry_safe(vb, tmp, &free_blocks, free_list) {
		if (vb->free + vb->dirty != VMAP_BLOCK_PAGES || vb->dirty == VMAP_BLOCK_PAGES)
			continue;
		vb->free = 0;
		vb->dirty = VMAP_BLOCK_PAGES;
		bitmap_fill(vb->dirty_map, VMAP_BLOCK_PAGES);
		list_del_init(&vb->free_list);
		block_release(vb);
	}
}

bool
map_ram_blocks_dirty_range(unsigned long *start, unsigned long *end)
{
	bool any = false;
	map_ram_block *vb;
	list_for_each_entry(vb, &free_blocks, free_list) {
		if (!vb->dirty)
			continue;
		unsigned first = find_first_bit(vb->dirty_map, VMAP_BLOCK_PAGES);
		unsigned last = find_last_bit(vb->dirty_map, VMAP_BLOCK_PAGES);
		unsigned long s = vb->va->start + (unsigned long)first * PAGE_SIZE;
		unsigned long e = vb->va->start + ((unsigned long)last + 1) * PAGE_SIZE;
		if (s < *start)
			*start = s;
		if (e > *end)
			*end = e;
		any = true;
	}
	return any;
}

void *
vm_map_ram(page **pages, unsigned int count, int node, pgprot_t prot)
{
	if (!count) {
		warn_slowpath_fmt("mm/vmalloc", __LINE__, "vm_map_ram of no pages\n");
		return nullptr;
	}
	void *mem;
	unsigned long size = (unsigned long)count * PAGE_SIZE;
	if (count <= VMAP_MAX_ALLOC) {
		unsigned order = pages_order(count);
		mem = block_alloc(order);
		if (!mem && block_new(node, GFP_KERNEL))
			mem = block_alloc(order);
		if (!mem)
			return nullptr;
	} else {
		if (count > VMALLOC_TOTAL / PAGE_SIZE)
			return nullptr;
		vmap_area *va = alloc_vmap_area(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END, node,
						GFP_KERNEL);
		if (IS_ERR(va))
			return nullptr;
		mem = reinterpret_cast<void *>(va->start);
	}
	unsigned long addr = reinterpret_cast<uintptr_t>(mem);
	if (kernel_range_map(addr, addr + size, prot, pages) < 0) {
		vm_unmap_ram(mem, count);
		return nullptr;
	}
	flush_cache_vmap(addr, addr + size);
	return mem;
}

void
vm_unmap_ram(const void *mem, unsigned int count)
{
	unsigned long addr = reinterpret_cast<uintptr_t>(mem);
	if (!addr || addr < VMALLOC_START || addr >= VMALLOC_END || (addr & (PAGE_SIZE - 1)))
		vmalloc_bug(__LINE__);
	if (count <= VMAP_MAX_ALLOC) {
		block_free(addr, pages_order(count));
		return;
	}
	vmap_area *va = find_vmap_area(addr);
	if (!va)
		vmalloc_bug(__LINE__);
	vmap_area_unmap_lazy(va);
}

void
vm_unmap_aliases()
{
	if (!vmalloc_ready)
		return;
	unsigned long start = ~0ul, end = 0;
	bool flush = map_ram_blocks_dirty_range(&start, &end);
	vmap_purge(start, end, true, flush);
}

} // namespace kernel
