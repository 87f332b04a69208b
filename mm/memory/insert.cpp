// Driver inserts into user areas: single pages with descriptors, raw frames, whole frame
// ranges (remap_pfn_range) and device memory, plus the generic walk of a range with a
// callback. Broken caller contracts (wrong area kind, a range that is already mapped) are
// programming errors and stop the kernel; bad arguments give an error.
#include <asm/mm/cacheflush.h>
#include <asm/setup.h>
#include <asm/mm/tlbflush.h>
#include <kernel/errno.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/panic.h>

namespace kernel {

namespace {

bool
private_writable(const vm_area_struct *area)
{
	return (area->vm_flags & (VMA_SHARED | VMA_MAYWRITE)) == VMA_MAYWRITE;
}

int
page_insert_descriptor(vm_area_struct *area, u32 address, page *pg)
{
	if (page_is_anon(pg))
		return -EINVAL;
	flush_dcache_page(pg);
	pte_t *ptep = page_entry_get_alloc(area->mm, address);
	if (!ptep)
		return -ENOMEM;
	if (!pte_none(*ptep))
		return -EBUSY;
	__atomic_add_fetch(&compound_head(pg)->count, 1, __ATOMIC_SEQ_CST);
	// The unmap's put_page of a tail page drops a tail pin as well as the head's count.
	if (page_is_tail(pg) && !page_flag_test(compound_head(pg), PG_slab))
		__atomic_add_fetch(&pg->mapcount, 1, __ATOMIC_SEQ_CST);
	atomic_add_return(1, &area->mm->resident[MM_FILE_PAGES]);
	page_add_file_mapping(pg);
	pte_set_with_cache_sync(&area->mm->context, address, ptep, mk_pte(pg, area->page_prot));
	return 0;
}

int
page_insert_frame(vm_area_struct *area, u32 address, u32 pfn)
{
	pte_t *ptep = page_entry_get_alloc(area->mm, address);
	if (!ptep)
		return -ENOMEM;
	if (!pte_none(*ptep))
		return -EBUSY;
	const pte_t entry = pfn_pte(pfn, area->page_prot);
	pte_store(ptep, entry);
	tlb_update_from_pte(&area->mm->context, address, entry);
	return 0;
}

bool outside(const vm_area_struct *area, u32 address) { return address < area->start || address >= area->end; }

} // namespace

int
vm_insert_page(vm_area_struct *area, u32 address, page *pg)
{
	if (outside(area, address))
		return -EFAULT;
	if (!page_count_raw(compound_head(pg)))
		return -EINVAL;
	if (!(area->vm_flags & VMA_MIXEDMAP)) {
		if (area->vm_flags & VMA_PFNMAP)
			panic("vm_insert_page into a raw frame area");
		area->vm_flags |= VMA_MIXEDMAP;
	}
	return page_insert_descriptor(area, address, pg);
}

int
vm_insert_pfn(vm_area_struct *area, u32 address, u32 pfn)
{
	const u32 kind = area->vm_flags & (VMA_PFNMAP | VMA_MIXEDMAP);
	if (kind != VMA_PFNMAP && kind != VMA_MIXEDMAP)
		panic("vm_insert_pfn: the area maps no raw frames");
	if (kind == VMA_PFNMAP && private_writable(area))
		panic("vm_insert_pfn: copy-on-write raw frame area");
	if (kind == VMA_MIXEDMAP && pfn < max_mapnr)
		panic("vm_insert_pfn: frame with a descriptor in a mixed area");
	if (outside(area, address))
		return -EFAULT;
	return page_insert_frame(area, address, pfn);
}

int
vm_insert_mixed(vm_area_struct *area, u32 address, u32 pfn)
{
	if (!(area->vm_flags & VMA_MIXEDMAP))
		panic("vm_insert_mixed: not a mixed area");
	if (outside(area, address))
		return -EFAULT;
	if (pfn >= max_mapnr)
		return page_insert_frame(area, address, pfn);
	return page_insert_descriptor(area, address, pfn_to_page(pfn));
}

int
remap_pfn_range(vm_area_struct *area, u32 address, u32 pfn, u32 size, u32 prot)
{
	const u32 end = address + page_align_up(size);
	if (private_writable(area)) {
		if (address != area->start || end != area->end)
			return -EINVAL;
		area->page_offset = pfn;
	}
	area->vm_flags |= VMA_IO | VMA_PFNMAP | VMA_DONTEXPAND | VMA_DONTDUMP;
	if (address >= end)
		panic("remap_pfn_range: empty range");
	mm_struct *mm = area->mm;
	cpu_cache_hooks.cache_flush_user_range(&mm->context, area->vm_flags, address, end);
	for (; address < end; address += 4096, pfn++) {
		pte_t *ptep = page_entry_get_alloc(mm, address);
		if (!ptep)
			return -ENOMEM;
		if (!pte_none(*ptep))
			panic("remap_pfn_range: entry at %08x already in use", address);
		pte_store(ptep, pfn_pte(pfn, prot));
	}
	return 0;
}

int
vm_iomap_memory(vm_area_struct *area, u32 start, u32 length)
{
	if (start + length < start)
		return -EINVAL;
	u32 pfn = start >> 12;
	u32 pages = ((start & 0xfff) + length + 4095) >> 12;
	if (pfn + pages < pfn)
		return -EINVAL;
	if (area->page_offset > pages)
		return -EINVAL;
	pfn += area->page_offset;
	pages -= area->page_offset;
	if (vma_pages(area) > pages)
		return -EINVAL;
	return remap_pfn_range(area, area->start, pfn, area->end - area->start, area->page_prot);
}

int
apply_to_page_range(mm_struct *mm, u32 address, u32 size, pte_fn_t fn, void *data)
{
	const u32 end = address + size;
	if (address >= end)
		panic("apply_to_page_range: empty range");
	const bool kernel_space = mm == &init_mm;
	for (; address < end; address += 4096) {
		pgd_t *slot = &mm->page_dir[pgd_index(address)];
		if (pgd_none(*slot)) {
			const int err = kernel_space ? kernel_page_table_alloc(slot, address)
						     : page_table_alloc(mm, nullptr, slot, address);
			if (err)
				return -ENOMEM;
		}
		pte_t *ptep = pte_offset(mm->page_dir, address);
		if (int ret = fn(ptep, virt_to_page(pgd_table(*slot)), address, data))
			return ret;
	}
	return 0;
}

} // namespace kernel
