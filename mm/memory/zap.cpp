// Zapping: removing the mappings of a range of an area. Each removed page waits in the
// teardown batch until the TLB has been flushed; the resident counters are settled once per
// page table. Freeing the page tables of ranges no area needs any more follows at 4 MB
// granularity.
#include <asm/mm/cacheflush.h>
#include <asm/mm/tlbflush.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/rmap.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/pagecache/writeback.h>
#include <kernel/sched/cond_resched.h>

namespace kernel {

namespace {

struct resident_delta {
	int file, anon, swap;
};

void
resident_apply(mm_struct *mm, const resident_delta &d)
{
	atomic_add_return(d.file, &mm->resident[MM_FILE_PAGES]);
	atomic_add_return(d.anon, &mm->resident[MM_ANON_PAGES]);
	atomic_add_return(d.swap, &mm->resident[MM_SWAP_ENTRIES]);
}

void
flush_range_widen(teardown_batch *tb, u32 start, u32 end)
{
	if (start < tb->flush_start)
		tb->flush_start = start;
	if (end > tb->flush_end)
		tb->flush_end = end;
}

bool
filter_skips(const zap_filter *filter, page *pg)
{
	if (!filter)
		return false;
	if (filter->check_mapping && filter->check_mapping != pg->mapping)
		return true;
	return filter->nonlinear_area &&
	       (pg->index < filter->first_index || pg->index > filter->last_index);
}

// A present entry: returns false when the batch is full and must be flushed now.
bool
zap_present(teardown_batch *tb, vm_area_struct *area, u32 address, pte_t *ptep,
	    const zap_filter *filter, resident_delta &d, bool &force_flush)
{
	const pte_t entry = *ptep;
	page *pg = vma_normal_page(area, address, entry);
	if (pg && filter_skips(filter, pg))
		return true;
	pte_clear(ptep);
	flush_range_widen(tb, address, address + 4096);
	if (!pg)
		return true;
	if (filter && filter->nonlinear_area &&
	    pg->index != area->page_offset + ((address - area->start) >> 12))
		pte_store(ptep, file_offset_to_pte(u32(pg->index)));
	if (page_is_anon(pg)) {
		d.anon--;
	} else {
		if (pte_dirty(entry)) {
			(void)set_page_dirty(pg);
			force_flush = true;
		}
		if (pte_young(entry) && !(area->vm_flags & VMA_SEQ_READ))
			mark_page_accessed(pg);
		d.file--;
	}
	page_remove_mapping(pg);
	if (pg->mapcount < -1)
		bad_entry_report(area, address, entry, pg);
	if (!teardown_batch_add_page(tb, pg)) {
		force_flush = true;
		return false;
	}
	return true;
}

void
zap_not_present(vm_area_struct *area, u32 address, pte_t *ptep, resident_delta &d)
{
	const pte_t entry = *ptep;
	if (pte_file(entry)) {
		if (!(area->vm_flags & VMA_NONLINEAR))
			bad_entry_report(area, address, entry, nullptr);
	} else {
		d.swap--;
		swap_slot_release_cached(pte_to_swap_value(entry));
	}
	pte_clear(ptep);
}

// Zaps [address, end) of one page table; returns where it stopped.
u32
zap_table(teardown_batch *tb, vm_area_struct *area, u32 address, u32 end, const zap_filter *filter)
{
	mm_struct *mm = area->mm;
	for (;;) {
		resident_delta d = {0, 0, 0};
		bool force_flush = false;
		pte_t *ptep = pte_offset(mm->page_dir, address);
		for (; address < end; address += 4096, ptep++) {
			if (pte_none(*ptep))
				continue;
			if (pte_present(*ptep)) {
				if (!zap_present(tb, area, address, ptep, filter, d, force_flush)) {
					address += 4096;
					break;
				}
				continue;
			}
			if (!filter)
				zap_not_present(area, address, ptep, d);
		}
		resident_apply(mm, d);
		if (force_flush)
			teardown_batch_flush(tb);
		if (address >= end)
			return address;
	}
}

} // namespace

void
area_zap_range(teardown_batch *tb, vm_area_struct *area, u32 start, u32 end, zap_filter *filter)
{
	if (start < area->start)
		start = area->start;
	if (end > area->end)
		end = area->end;
	if (start >= end)
		return;
	if (filter && !filter->nonlinear_area && !filter->check_mapping)
		filter = nullptr;
	mm_struct *mm = area->mm;
	if (!tb->full_mm)
		cpu_cache_hooks.cache_flush_user_range(&mm->context, area->vm_flags, start, end);
	u32 address = start;
	while (address < end) {
		u32 next = (address + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
		if (next == 0 || next > end)
			next = end;
		pgd_t *slot = &mm->page_dir[pgd_index(address)];
		if (pgd_none(*slot)) {
			address = next;
			continue;
		}
		if (page_dir_entry_bad(*slot)) {
			page_dir_entry_reset_bad(slot);
			address = next;
			continue;
		}
		address = zap_table(tb, area, address, next, filter);
		_cond_resched();
	}
}

void
areas_zap_range(teardown_batch *tb, vm_area_struct *first, u32 start, u32 end)
{
	for (vm_area_struct *area = first; area && area->start < end; area = area->next)
		area_zap_range(tb, area, start, end, nullptr);
}

void
area_zap_range_single(vm_area_struct *area, u32 address, u32 size, zap_filter *filter)
{
	mm_struct *mm = area->mm;
	const u32 end = address + size;
	lru_pending_flush_local();
	teardown_batch tb;
	teardown_batch_start(&tb, mm, address, end);
	const u32 resident = u32(atomic_read(&mm->resident[MM_FILE_PAGES]) +
				 atomic_read(&mm->resident[MM_ANON_PAGES]));
	if (resident > mm->peak_resident)
		mm->peak_resident = resident;
	area_zap_range(&tb, area, address, end, filter);
	teardown_batch_finish(&tb, address, end);
}

int
zap_vma_ptes(vm_area_struct *area, u32 address, u32 size)
{
	if (address < area->start || address + size > area->end || !(area->vm_flags & VMA_PFNMAP))
		return -1;
	area_zap_range_single(area, address, size, nullptr);
	return 0;
}

void
page_tables_free_range(teardown_batch *tb, u32 address, u32 end, u32 floor, u32 ceiling)
{
	address &= ~(PGDIR_SIZE - 1);
	if (address < floor) {
		address += PGDIR_SIZE;
		if (!address)
			return;
	}
	if (ceiling) {
		ceiling &= ~(PGDIR_SIZE - 1);
		if (!ceiling)
			return;
		if (end - 1 > ceiling - 1)
			end -= PGDIR_SIZE;
	}
	if (address >= end)
		return;
	mm_struct *mm = tb->mm;
	for (; address < end; address += PGDIR_SIZE) {
		pgd_t *slot = &mm->page_dir[pgd_index(address)];
		if (pgd_none(*slot))
			continue;
		if (page_dir_entry_bad(*slot)) {
			page_dir_entry_reset_bad(slot);
			continue;
		}
		page *table = virt_to_page(pgd_table(*slot));
		*slot = pgd_t(uintptr_t(invalid_pte_table));
		flush_range_widen(tb, address, address + 4096);
		dec_zone_page_state(table, NR_PAGETABLE);
		atomic_sub_return(1, &mm->page_table_pages);
		if (!teardown_batch_add_page(tb, table))
			teardown_batch_flush(tb);
		if (address + PGDIR_SIZE == 0)
			break;
	}
}

void
page_tables_free_areas(teardown_batch *tb, vm_area_struct *first, u32 floor, u32 ceiling)
{
	vm_area_struct *area = first;
	while (area) {
		vm_area_struct *next = area->next;
		anon_vma_unlink_area(area);
		vma_unlink_file(area);
		const u32 start = area->start;
		while (next && next->start <= area->end + PGDIR_SIZE) {
			area = next;
			next = area->next;
			anon_vma_unlink_area(area);
			vma_unlink_file(area);
		}
		page_tables_free_range(tb, start, area->end, floor, next ? next->start : ceiling);
		area = next;
	}
}

} // namespace kernel
