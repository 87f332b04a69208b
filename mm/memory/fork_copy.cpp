// Copying an area's page-table entries into a child at fork. Private writable pages become
// write-protected on both sides, so that the first write of either breaks copy-on-write;
// shared pages stay writable but the copy starts clean and old. Areas whose entries faults
// can rebuild (shared or file areas without anonymous pages) are not copied at all.
#include <kernel/errno.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/sched/cond_resched.h>

#include "page_ops.h"

namespace kernel {

namespace {

bool
area_needs_copy(const vm_area_struct *area)
{
	return (area->vm_flags & (VMA_HUGETLB | VMA_NONLINEAR | VMA_PFNMAP | VMA_MIXEDMAP)) ||
	       area->anon_vma;
}

bool
private_writable(const vm_area_struct *area)
{
	return (area->vm_flags & (VMA_SHARED | VMA_MAYWRITE)) == VMA_MAYWRITE;
}

struct copy_counts {
	int file, anon, swap;
};

// Copies one present entry; the parent's is write-protected in a private writable area.
pte_t
copy_present(vm_area_struct *area, u32 address, pte_t *src, copy_counts &c)
{
	pte_t entry = *src;
	if (private_writable(area) && pte_write(entry)) {
		entry = pte_wrprotect(entry);
		pte_store(src, entry);
	}
	if (area->vm_flags & VMA_SHARED)
		entry = pte_mkclean(entry);
	entry = pte_mkold(entry);
	if (page *pg = vma_normal_page(area, address, entry)) {
		get_page(pg);
		page_ops::mapcount_inc(pg);
		if (page_is_anon(pg))
			c.anon++;
		else
			c.file++;
	}
	return entry;
}

// Copies [address, end) of one table; -ENOMEM when a swap count continuation cannot be had.
int
copy_table(mm_struct *child, mm_struct *parent, vm_area_struct *area, u32 address, u32 end)
{
	pte_t *src = pte_offset(parent->page_dir, address);
	pte_t *dst = pte_offset(child->page_dir, address);
	copy_counts c = {0, 0, 0};
	unsigned progress = 0;
	for (; address < end; address += 4096, src++, dst++) {
		if (progress >= 32) {
			progress = 0;
			_cond_resched();
		}
		const pte_t entry = *src;
		if (pte_none(entry)) {
			progress++;
			continue;
		}
		progress += 8;
		if (pte_present(entry)) {
			pte_store(dst, copy_present(area, address, src, c));
			continue;
		}
		if (!pte_file(entry)) {
			if (swap_slot_dup(pte_to_swap_value(entry)) < 0)
				return -ENOMEM;
			if (list_empty(&child->swap_list_link))
				list_add(&child->swap_list_link, &parent->swap_list_link);
			c.swap++;
		}
		pte_store(dst, entry);
	}
	atomic_add_return(c.file, &child->resident[MM_FILE_PAGES]);
	atomic_add_return(c.anon, &child->resident[MM_ANON_PAGES]);
	atomic_add_return(c.swap, &child->resident[MM_SWAP_ENTRIES]);
	return 0;
}

} // namespace

int
page_tables_copy_for_fork(mm_struct *child, mm_struct *parent, vm_area_struct *area)
{
	if (!area_needs_copy(area))
		return 0;
	u32 address = area->start;
	while (address < area->end) {
		u32 next = (address + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		if (next == 0 || next > area->end)
			next = area->end;
		pgd_t *slot = &parent->page_dir[pgd_index(address)];
		if (pgd_none(*slot)) {
			address = next;
			continue;
		}
		if (page_dir_entry_bad(*slot)) {
			page_dir_entry_reset_bad(slot);
			address = next;
			continue;
		}
		pgd_t *child_slot = &child->page_dir[pgd_index(address)];
		if (pgd_none(*child_slot) && page_table_alloc(child, area, child_slot, address))
			return -ENOMEM;
		if (int err = copy_table(child, parent, area, address, next))
			return err;
		_cond_resched();
		address = next;
	}
	return 0;
}

} // namespace kernel
