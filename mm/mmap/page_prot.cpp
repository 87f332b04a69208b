// Page protections of areas: the architecture's table of sixteen protections indexed by
// read, write, execute and shared. Private writable entries of that table are not
// writable, so the first write to a private page faults into copy-on-write.
#include <kernel/mm/mm.h>

namespace kernel {

namespace {

constexpr u32 CACHE_ATTR_UNCACHED = 2;

u32
cache_attr_mask()
{
	return pte_cache_attr(7);
}

} // namespace

u32
vm_get_page_prot(u32 vm_flags)
{
	return protection_map[vm_flags & (VMA_READ | VMA_WRITE | VMA_EXEC | VMA_SHARED)];
}

u32
page_prot_for_flags(u32 old_prot, u32 vm_flags)
{
	u32 prot = vm_get_page_prot(vm_flags);
	if ((old_prot & cache_attr_mask()) == pte_cache_attr(CACHE_ATTR_UNCACHED))
		prot = (prot & ~cache_attr_mask()) | pte_cache_attr(CACHE_ATTR_UNCACHED);
	return prot;
}

// Shared writable file areas whose mapping accounts dirty pages want to hear of the first
// write to each page. Until the page cache exists no mapping accounts dirty pages.
bool
vma_wants_write_notify(vm_area_struct *area)
{
	const u32 flags = area->vm_flags;
	if ((flags & (VMA_WRITE | VMA_SHARED)) != (VMA_WRITE | VMA_SHARED))
		return false;
	if (area->vm_ops && area->vm_ops->page_mkwrite)
		return true;
	if (area->page_prot != page_prot_for_flags(area->page_prot, flags))
		return false;
	if (flags & VMA_PFNMAP)
		return false;
	return false;
}

void
vma_refresh_page_prot(vm_area_struct *area)
{
	area->page_prot = page_prot_for_flags(area->page_prot, area->vm_flags);
	if (vma_wants_write_notify(area))
		area->page_prot = page_prot_for_flags(area->page_prot, area->vm_flags & ~VMA_SHARED);
}

} // namespace kernel
