// The vmalloc family and the areas under it: reserving an area (a range with one trailing
// guard page that is never mapped, so a run off the end faults), filling it with single
// pages, vmap of caller pages, detaching and freeing. vfree from interrupt context cannot
// touch the area tree: it pushes the block onto a lock-free list (the block's first word is
// the link) that the next vmalloc-range call from process context drains. Areas made for
// user space may be mapped into a process's area page by page.
#include <asm/mm/cacheflush.h>
#include <asm/mm/pgtable.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/page.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/bug.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <kernel/errno.h>
#include <kernel/irq/hardirq.h>
#include <kernel/printk/printk.h>
#include <kernel/mm/slab/slab.h>
#include <lib/list/llist.h>

#include "vmap_area.h"

namespace kernel {

namespace {

constexpr int NUMA_NO_NODE = -1;
// The bits of a request that the bookkeeping allocations inherit.
constexpr gfp_t GFP_RECLAIM_MASK = 0x13ef0;
// ioremap areas are aligned to their size's power of two, at most 512 KiB.
constexpr unsigned IOREMAP_MAX_ORDER = 19;

// Blocks handed to vfree in interrupt context, newest first. Each stays mapped and keeps its area
// until vfree_deferred_run takes the list.
llist_head deferred_frees;

// Position of the highest set bit, counted from 1: 0x1000 gives 13, and so does 0x1800. Zero is
// answered apart because __builtin_clz is undefined for it.
inline unsigned
bit_length(unsigned long value)
{
	return value ? 32 - __builtin_clz(value) : 0;
}

inline bool
in_nmi()
{
	return preempt_count() & NMI_MASK;
}

void __vunmap(const void *addr, bool deallocate);

// Frees what interrupt handlers handed over; process context only.
void
vfree_deferred_run()
{
	llist_node *node = llist_del_all(&deferred_frees);
	while (node) {
		// The link lives in the block itself, so it must be read before __vunmap takes the block
		// away.
		llist_node *next = node->next;
		__vunmap(node, true);
		node = next;
	}
}

// Reserves address space and its record, mapping nothing. The size is rounded to pages and one
// guard page added: a request of 0x2001 bytes becomes 0x3000 and reserves 0x4000. Returns nullptr
// on failure, with nothing left allocated.
vmalloc_area *
get_vm_area_node(unsigned long size, unsigned long align, unsigned long flags,
		 unsigned long start, unsigned long end, int node, gfp_t gfp, const void *caller)
{
	if (in_interrupt())
		vmalloc_bug(__LINE__);
	vfree_deferred_run();

	// The caller's align is overridden here: 0x1000 bytes give order 13 and an 8 KiB boundary,
	// while 1 MiB gives 21, which is cut to 19.
	if (flags & VMALLOC_FLAG_IOREMAP) {
		unsigned order = bit_length(size);
		order = order < PAGE_SHIFT ? PAGE_SHIFT : order;
		order = order > IOREMAP_MAX_ORDER ? IOREMAP_MAX_ORDER : order;
		align = 1ul << order;
	}
	// A size that cannot fit with its guard page into the range fails here, before the
	// rounding or the guard page could wrap it round to a small one.
	if (!size || end <= start || end - start <= PAGE_SIZE || size > end - start - PAGE_SIZE)
		return nullptr;
	size = page_round_up(size);

	auto *area = static_cast<vmalloc_area *>(
		__kmalloc(sizeof(vmalloc_area), (gfp & GFP_RECLAIM_MASK) | __GFP_ZERO));
	if (!area)
		return nullptr;
	// From here on the size counts the guard page, and area->size keeps it that way until
	// vmalloc_area_detach takes it off.
	size += PAGE_SIZE;

	vmap_area *va = alloc_vmap_area(size, align, start, end, node, gfp);
	if (IS_ERR(va)) {
		kfree(area);
		return nullptr;
	}
	area->flags = flags;
	area->address = va->start;
	area->size = size;
	area->caller = caller;
	va->area = area;
	// This flag tells the lookups that va->area may be followed, so it is set once the record is
	// filled in.
	va->flags |= VMAP_AREA_HAS_AREA;
	return area;
}

// The bytes that may be mapped, without the guard page. Valid only while the area is attached:
// after vmalloc_area_detach the size has already lost that page, and this would come out one page
// short.
inline unsigned long
area_mapped_size(const vmalloc_area *area)
{
	return area->size - PAGE_SIZE;
}

// Common end of vfree and vunmap. With deallocate the pages and the page array go as well; without
// it only the range and the record do, since the pages belong to the caller. A null address is
// ignored, and an unaligned or unknown one only warns.
void
__vunmap(const void *addr, bool deallocate)
{
	if (!addr)
		return;
	if (reinterpret_cast<uintptr_t>(addr) & (PAGE_SIZE - 1)) {
		warn_slowpath_fmt("mm/vmalloc", __LINE__, "Trying to vfree() bad address (%p)\n",
				  addr);
		return;
	}
	vmalloc_area *area = vmalloc_area_detach(addr);
	if (!area) {
		warn_slowpath_fmt("mm/vmalloc", __LINE__,
				  KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		return;
	}
	if (deallocate) {
		for (unsigned i = 0; i < area->page_count; i++) {
			if (!area->pages[i])
				vmalloc_bug(__LINE__);
			__free_pages(area->pages[i], 0);
		}
		// The array was itself a vmalloc block if it was larger than a page, and must go back the
		// way it came. That vfree re-enters __vunmap for the array's own area.
		if (area->flags & VMALLOC_FLAG_PAGES_VMALLOCED)
			vfree(area->pages);
		else
			kfree(area->pages);
	}
	kfree(area);
}

// Gets single pages for the whole area and maps them. On failure it frees the area and its record
// too, so the caller must not touch area after a nullptr.
void *
vmalloc_area_fill(vmalloc_area *area, gfp_t gfp, pgprot_t prot, int node)
{
	unsigned count = area_mapped_size(area) >> PAGE_SHIFT;
	unsigned long array_size = (unsigned long)count * sizeof(page *);
	gfp_t nested_gfp = (gfp & GFP_RECLAIM_MASK) | __GFP_ZERO;
	page **pages;

	// With 4-byte pointers, up to 1024 pages (4 MiB) fit a kmalloc array. A 5 MiB block has 1280
	// pages and a 5120-byte array, which becomes a two-page vmalloc block whose own array is 8
	// bytes, so the nesting ends there.
	if (array_size > PAGE_SIZE) {
		pages = static_cast<page **>(vmalloc_range_alloc(
			array_size, 1, VMALLOC_START, VMALLOC_END, nested_gfp | __GFP_HIGHMEM,
			pte_kernel_prot(), node, area->caller));
		area->flags |= VMALLOC_FLAG_PAGES_VMALLOCED;
	} else {
		pages = static_cast<page **>(__kmalloc(array_size, nested_gfp));
	}
	area->pages = pages;
	if (!pages) {
		// No page has been taken yet, so giving back the range and the record is enough.
		kfree(vmalloc_area_detach(reinterpret_cast<void *>(area->address)));
		return nullptr;
	}

	for (unsigned i = 0; i < count; i++) {
		// Single-page failures stay quiet because the fail path reports once for the whole block.
		page *pg = kernel_pages_alloc(gfp | __GFP_NOWARN, 0);
		if (!pg) {
			area->page_count = i;
			goto fail;
		}
		pages[i] = pg;
		// The count follows each page so that the vfree at fail frees exactly the pages obtained;
		// __vunmap treats an empty entry below page_count as a bug.
		area->page_count = i + 1;
		if (gfp & __GFP_WAIT)
			_cond_resched();
	}
	if (map_vm_area(area, prot, pages))
		goto fail;
	return reinterpret_cast<void *>(area->address);

fail:
	warn_alloc_failed(gfp, 0, "vmalloc: allocation failure, allocated %ld of %ld bytes\n",
			  long(area->page_count * PAGE_SIZE), long(area->size));
	vfree(reinterpret_cast<void *>(area->address));
	return nullptr;
}

inline void *
vmalloc_simple(unsigned long size, unsigned long align, gfp_t gfp, unsigned long area_flags,
	       const void *caller)
{
	void *addr = vmalloc_range_alloc(size, align, VMALLOC_START, VMALLOC_END, gfp,
					 pte_kernel_prot(), NUMA_NO_NODE, caller);
	// The area was just created at addr, so the lookup is not checked. The extra flags go on only
	// after the block is filled.
	if (addr && area_flags)
		find_vmap_area(reinterpret_cast<uintptr_t>(addr))->area->flags |= area_flags;
	return addr;
}

} // namespace

void *
vmalloc_range_alloc(unsigned long size, unsigned long align, unsigned long start,
		    unsigned long end, gfp_t gfp, pgprot_t prot, int node, const void *caller)
{
	unsigned long real_size = size;
	vmalloc_area *area = nullptr;
	size = page_round_up(size);
	// Rounding a size in the last page of the address space wraps to 0 and is refused, as is a
	// block of more pages than the machine's RAM.
	if (size && size >= real_size && (size >> PAGE_SHIFT) <= totalram_pages)
		area = get_vm_area_node(size, align,
					VMALLOC_FLAG_ALLOC | VMALLOC_FLAG_UNINITIALISED, start,
					end, node, gfp, caller);
	if (!area) {
		warn_alloc_failed(gfp, 0, "vmalloc: allocation failure: %lu bytes\n", real_size);
		return nullptr;
	}
	void *addr = vmalloc_area_fill(area, gfp, prot, node);
	// Only a non-null addr proves that the record still exists, because vmalloc_area_fill frees it
	// when it fails.
	if (addr)
		area->flags &= ~VMALLOC_FLAG_UNINITIALISED;
	return addr;
}

void *
vmalloc(unsigned long size)
{
	return vmalloc_simple(size, 1, GFP_KERNEL | __GFP_HIGHMEM, 0, __builtin_return_address(0));
}

void *
vzalloc(size_t size)
{
	return vmalloc_simple(size, 1, GFP_KERNEL | __GFP_HIGHMEM | __GFP_ZERO, 0,
			      __builtin_return_address(0));
}

// The node is ignored: vmalloc_simple passes NUMA_NO_NODE, so this behaves like vmalloc.
void *
vmalloc_node(unsigned long size, int)
{
	return vmalloc_simple(size, 1, GFP_KERNEL | __GFP_HIGHMEM, 0, __builtin_return_address(0));
}

void *
vzalloc_node(unsigned long size, int)
{
	return vmalloc_simple(size, 1, GFP_KERNEL | __GFP_HIGHMEM | __GFP_ZERO, 0,
			      __builtin_return_address(0));
}

// Leaves out __GFP_HIGHMEM, so the pages do not come from high memory.
void *
vmalloc_32(unsigned long size)
{
	return vmalloc_simple(size, 1, GFP_KERNEL, 0, __builtin_return_address(0));
}

// Zeroed, since user space will see the pages, and marked VMALLOC_FLAG_USERMAP, without which
// remap_vmalloc_range_partial refuses the block. The range starts on a 256 KiB boundary.
void *
vmalloc_user(unsigned long size)
{
	return vmalloc_simple(size, 0x40000, GFP_KERNEL | __GFP_HIGHMEM | __GFP_ZERO,
			      VMALLOC_FLAG_USERMAP, __builtin_return_address(0));
}

void *
vmalloc_32_user(unsigned long size)
{
	return vmalloc_simple(size, 1, GFP_KERNEL | __GFP_ZERO, VMALLOC_FLAG_USERMAP,
			      __builtin_return_address(0));
}

void *
__vmalloc(unsigned long size, gfp_t gfp, pgprot_t prot)
{
	return vmalloc_range_alloc(size, 1, VMALLOC_START, VMALLOC_END, gfp, prot, NUMA_NO_NODE,
				   __builtin_return_address(0));
}

void
vfree(const void *addr)
{
	if (!addr)
		return;
	if (in_nmi())
		vmalloc_bug(__LINE__);
	if (in_interrupt()) {
		// The block's pages stay mapped until the drain, so its first word is ours.
		auto *node = static_cast<llist_node *>(const_cast<void *>(addr));
		llist_add(node, &deferred_frees);
		return;
	}
	vfree_deferred_run();
	__vunmap(addr, true);
}

// Undoes vmap and leaves the pages to their owner. Unlike vfree it has no deferred path, so it
// must not be called in interrupt context.
void
vunmap(const void *addr)
{
	if (in_interrupt())
		vmalloc_bug(__LINE__);
	vfree_deferred_run();
	__vunmap(addr, false);
}

void *
vmap(page **pages, unsigned int count, unsigned long flags, pgprot_t prot)
{
	if (!count || count > totalram_pages)
		return nullptr;
	vmalloc_area *area = get_vm_area_node((unsigned long)count << PAGE_SHIFT, 1, flags,
					      VMALLOC_START, VMALLOC_END, NUMA_NO_NODE,
					      GFP_KERNEL, __builtin_return_address(0));
	if (!area)
		return nullptr;
	// Mapping may stop part way; vunmap then drops the range along with whatever was mapped.
	if (map_vm_area(area, prot, pages)) {
		vunmap(reinterpret_cast<void *>(area->address));
		return nullptr;
	}
	return reinterpret_cast<void *>(area->address);
}

vmalloc_area *
__get_vm_area(unsigned long size, unsigned long flags, unsigned long start, unsigned long end)
{
	return get_vm_area_node(size, 1, flags, start, end, NUMA_NO_NODE, GFP_KERNEL,
				__builtin_return_address(0));
}

vmalloc_area *
vmalloc_area_reserve(unsigned long size, unsigned long flags)
{
	return get_vm_area_node(size, 1, flags, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE,
				GFP_KERNEL, __builtin_return_address(0));
}

int
map_vm_area(vmalloc_area *area, pgprot_t prot, page **pages)
{
	unsigned long addr = area->address;
	int err = kernel_range_map(addr, addr + area_mapped_size(area), prot, pages);
	flush_cache_vmap(addr, addr + area_mapped_size(area));
	// kernel_range_map returns the number of pages mapped or a negative error; callers here want 0
	// for success.
	return err > 0 ? 0 : err;
}

// Takes the record off its address range and gives the range up for lazy freeing. The record now
// belongs to the caller, who must kfree it, and its size no longer includes the guard page.
// Returns nullptr if the range has no record.
vmalloc_area *
vmalloc_area_detach(const void *addr)
{
	vmap_area *va = find_vmap_area(reinterpret_cast<uintptr_t>(addr));
	if (!va || !(va->flags & VMAP_AREA_HAS_AREA))
		return nullptr;
	vmalloc_area *area = va->area;
	va->area = nullptr;
	va->flags &= ~VMAP_AREA_HAS_AREA;
	vmap_area_unmap_lazy(va);
	area->size -= PAGE_SIZE;
	return area;
}

void
free_vm_area(vmalloc_area *area)
{
	vmalloc_area *found = vmalloc_area_detach(reinterpret_cast<void *>(area->address));
	if (found != area)
		vmalloc_bug(__LINE__);
	kfree(area);
}

// Reserves a range and fills in its page tables now, so that the caller can write entries itself.
// If ptes is not null it needs room for one pointer per page, guard page excluded.
vmalloc_area *
alloc_vm_area(unsigned long size, u32 **ptes)
{
	vmalloc_area *area = get_vm_area_node(size, 1, VMALLOC_FLAG_IOREMAP, VMALLOC_START,
					      VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL,
					      __builtin_return_address(0));
	if (!area)
		return nullptr;
	if (kernel_range_tables_alloc(area->address, area->address + area_mapped_size(area),
				      ptes)) {
		free_vm_area(area);
		return nullptr;
	}
	return area;
}

int
remap_vmalloc_range_partial(vm_area_struct *user_area, u32 user_address, void *kernel_address,
			    u32 size)
{
	const uintptr_t kernel = reinterpret_cast<uintptr_t>(kernel_address);
	if ((user_address | kernel) & (PAGE_SIZE - 1))
		return -EINVAL;
	vmap_area *va = find_vmap_area(kernel);
	if (!va || !(va->flags & VMAP_AREA_HAS_AREA) || !(va->area->flags & VMALLOC_FLAG_USERMAP))
		return -EINVAL;
	// The range must end within the pages the area maps: the guard page is not one of them.
	const vmalloc_area *area = va->area;
	// Worked out in 64 bits so that a large size cannot wrap. Starting at offset 0x2000 of a
	// three-page block, size 0x1001 rounds up to 0x2000 and ends at 0x4000, past the 0x3000
	// mapped, so it is refused.
	const u64 end = u64(kernel) + ((u64(size) + PAGE_SIZE - 1) & ~u64(PAGE_SIZE - 1));
	if (end > u64(area->address) + area_mapped_size(area))
		return -EINVAL;
	// The block's pages need not be contiguous, so each is looked up on its own. If one fails,
	// those already inserted stay and the area's flags are left alone.
	for (u64 at = kernel; at < end; at += PAGE_SIZE, user_address += PAGE_SIZE) {
		page *pg = vmalloc_to_page(reinterpret_cast<const void *>(uintptr_t(at)));
		if (!pg)
			return -EINVAL;
		if (int err = vm_insert_page(user_area, user_address, pg))
			return err;
	}
	user_area->vm_flags |= VMA_DONTEXPAND | VMA_DONTDUMP;
	return 0;
}

// Fills the whole user area, starting page_offset pages into the block. A two-page area over a
// three-page block works with offset 1 but not with 2.
int
remap_vmalloc_range(vm_area_struct *user_area, void *kernel_address, u32 page_offset)
{
	const u64 kernel = u64(reinterpret_cast<uintptr_t>(kernel_address)) +
			   (u64(page_offset) << 12);
	// The sum is kept in 64 bits: 0xc0100000 with page offset 0xfffff gives 0x1c00ff000, which
	// would otherwise wrap to an address below the block.
	if (kernel > 0xffffffffu)
		return -EINVAL;
	return remap_vmalloc_range_partial(user_area, user_area->start,
					   reinterpret_cast<void *>(uintptr_t(kernel)),
					   user_area->end - user_area->start);
}

void
vmalloc_usage_summary(unsigned long *used, unsigned long *largest_chunk)
{
	unsigned long prev_end = VMALLOC_START;
	*used = 0;
	*largest_chunk = 0;
	vmap_area *va;
	list_for_each_entry(va, &vmap_area_list, list) {
		if (va->start < VMALLOC_START)
			continue;
		// Stopping here relies on the list being in address order, as does measuring each gap from
		// prev_end.
		if (va->start >= VMALLOC_END)
			break;
		// Ranges waiting to be freed are not counted as used, and as prev_end stays put they add
		// to the gap around them.
		if (va->flags & (VMAP_AREA_LAZY_FREE | VMAP_AREA_FREEING))
			continue;
		*used += va->end - va->start;
		if (va->start - prev_end > *largest_chunk)
			*largest_chunk = va->start - prev_end;
		prev_end = va->end;
	}
	if (VMALLOC_END - prev_end > *largest_chunk)
		*largest_chunk = VMALLOC_END - prev_end;
}

void
vmalloc_mappings_sync()
{
}

// Must run before the first vm_map_ram: map_ram_boot_setup empties the free-block list, and until
// it has run vm_unmap_aliases does nothing.
__init void
vmalloc_boot_setup()
{
	init_llist_head(&deferred_frees);
	map_ram_boot_setup();
}

} // namespace kernel
