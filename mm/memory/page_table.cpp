// Page tables of user address spaces: allocating a table for a directory slot, the zero
// pages, the page behind an entry, the single-entry operations the fault path, the range
// walkers and the reverse map share, and the report of corrupt entries.
//
// A directory slot holds the kernel address of its table or, when nothing is mapped in its
// 4 MB, the address of invalid_pte_table; a slot is never 0, and one with any of its low
// 12 bits set is corrupt.
#include <asm/mm/cacheflush.h>
#include <asm/setup.h>
#include <asm/mm/tlbflush.h>
#include <kernel/mm/gfp.h>
#include <kernel/time/jiffies.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/errno.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/printk/printk.h>
#include <kernel/mm/pte.h>
#include <kernel/sched/sched.h>
#include <kernel/printk/taint.h>
#include <kernel/printk/panic.h>

namespace kernel {

namespace {

constexpr gfp_t page_table_gfp = GFP_KERNEL | __GFP_REPEAT | __GFP_ZERO;

// bad_entry_report's window: 60 reports per 60 seconds.
unsigned long bad_report_window_end;
unsigned long bad_reports_shown, bad_reports_suppressed;

bool
bad_report_allowed()
{
	if (bad_reports_shown == 60) {
		if (long(jiffies - bad_report_window_end) < 0) {
			bad_reports_suppressed++;
			return false;
		}
		if (bad_reports_suppressed)
			printk(KERN_ALERT "BUG: Bad page map: %lu messages suppressed\n",
			       bad_reports_suppressed);
		bad_reports_shown = 0;
		bad_reports_suppressed = 0;
	}
	if (!bad_reports_shown)
		bad_report_window_end = jiffies + 6000;
	bad_reports_shown++;
	return true;
}

} // namespace

page *
zero_page_for(u32 address)
{
	return virt_to_page(reinterpret_cast<void *>(empty_zero_page + (address & zero_page_mask)));
}

bool
is_zero_pfn(u32 pfn)
{
	return pfn - u32(zero_pfn) <= (zero_page_mask >> 12);
}

int
page_table_alloc(mm_struct *mm, vm_area_struct *, pgd_t *slot, u32)
{
	page *table = kernel_pages_alloc(page_table_gfp, 0);
	if (!table)
		return -ENOMEM;
	inc_zone_page_state(table, NR_PAGETABLE);
	if (!pgd_none(*slot)) {
		// Someone else gave the slot a table while we slept.
		dec_zone_page_state(table, NR_PAGETABLE);
		__free_page(table);
		return 0;
	}
	atomic_inc(&mm->page_table_pages);
	*slot = pgd_t(uintptr_t(page_address(table)));
	return 0;
}

page *
vma_normal_page(vm_area_struct *area, u32 address, pte_t entry)
{
	const u32 pfn = pte_pfn(entry);
	if (area->vm_flags & (VMA_PFNMAP | VMA_MIXEDMAP)) {
		if (area->vm_flags & VMA_MIXEDMAP) {
			if (pfn >= max_mapnr)
				return nullptr;
			return pfn_to_page(pfn);
		}
		const u32 linear = area->page_offset + ((address - area->start) >> 12);
		if (pfn == linear)
			return nullptr;
		if ((area->vm_flags & (VMA_MAYWRITE | VMA_SHARED)) != VMA_MAYWRITE)
			return nullptr;
	}
	if (is_zero_pfn(pfn))
		return nullptr;
	if (pfn >= max_mapnr) {
		bad_entry_report(area, address, entry, nullptr);
		return nullptr;
	}
	return pfn_to_page(pfn);
}

void
bad_entry_report(vm_area_struct *area, u32 address, pte_t entry, page *pg)
{
	if (!bad_report_allowed())
		return;
	const task_struct *t = get_current();
	const pgd_t slot = area->mm && area->mm->page_dir ? area->mm->page_dir[pgd_index(address)] : 0;
	printk(KERN_ALERT "BUG: Bad page map in process %s  pte:%08llx pmd:%08llx\n",
	       t ? t->comm : "swapper", (unsigned long long)entry, (unsigned long long)slot);
	if (pg)
		page_dump_flags(pg, "bad pte", 0);
	const u32 index = area->page_offset + ((address - area->start) >> 12);
	printk(KERN_ALERT "addr:%p vm_flags:%08lx anon_vma:%p mapping:%p index:%lx\n",
	       reinterpret_cast<void *>(uintptr_t(address)), (unsigned long)area->vm_flags,
	       static_cast<void *>(area->anon_vma), nullptr, (unsigned long)index);
	if (area->vm_ops)
		printk(KERN_ALERT "vma->vm_ops->fault: %pSR\n",
		       reinterpret_cast<void *>(area->vm_ops->fault));
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

bool
page_dir_entry_bad(pgd_t entry)
{
	return entry & 0xfff;
}

void
page_dir_entry_reset_bad(pgd_t *slot)
{
	printk("%s:%d: bad pgd %08lx.\n", "mm/pgtable-generic", 33, (unsigned long)*slot);
	*slot = pgd_t(uintptr_t(invalid_pte_table));
}

bool
page_entry_update_access(vm_area_struct *area, u32 address, pte_t *ptep, pte_t entry, bool)
{
	if (*ptep == entry)
		return false;
	pte_store(ptep, entry);
	tlb_flush_page_local(&area->mm->context, address);
	return true;
}

bool
page_entry_test_clear_young(vm_area_struct *area, u32 address, pte_t *ptep)
{
	if (!pte_young(*ptep))
		return false;
	pte_store(ptep, pte_mkold(*ptep));
	tlb_flush_page_local(&area->mm->context, address);
	return true;
}

pte_t
page_entry_clear_flush(vm_area_struct *area, u32 address, pte_t *ptep)
{
	const pte_t old = *ptep;
	pte_clear(ptep);
	tlb_flush_page_local(&area->mm->context, address);
	return old;
}

pte_t *
page_entry_get_alloc(mm_struct *mm, u32 address)
{
	pgd_t *slot = &mm->page_dir[pgd_index(address)];
	if (pgd_none(*slot) && page_table_alloc(mm, nullptr, slot, address))
		return nullptr;
	return pte_offset(mm->page_dir, address);
}

} // namespace kernel
