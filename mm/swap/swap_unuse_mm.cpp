// Swapoff of one address space: finds the first page-table entry that holds the slot and
// maps the slot's page (locked, in the swap cache) there in its place. Only areas with an
// anonymous reverse map can hold swap entries; an anonymous page is looked for only at the
// one address it has in each area.
#include <asm/mm/cacheflush.h>
#include <asm/mm/pgtable.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/rmap.h>
#include <kernel/pagecache/pagemap.h>
#include <lib/atomic.h>

#include "swap_internal.h"

namespace kernel {

namespace {

// The entry of address that holds the swap entry, or null; empty directory slots are
// skipped a whole table at a time.
pte_t *
swap_entry_find(mm_struct *mm, u32 start, u32 end, pte_t wanted, u32 *address)
{
	for (u32 a = start; a < end && a >= start;) {
		const pgd_t dir = mm->page_dir[pgd_index(a)];
		const u32 table_end = (a & ~(PGDIR_SIZE - 1)) + PGDIR_SIZE;
		if (pgd_none(dir)) {
			a = table_end;
			continue;
		}
		for (; a < end && a < table_end && a >= start; a += 4096) {
			pte_t *ptep = pgd_table(dir) + pte_index(a);
			if (*ptep == wanted) {
				*address = a;
				return ptep;
			}
		}
		if (!table_end)
			break;
	}
	return nullptr;
}

void
page_map_in_place(mm_struct *mm, vm_area_struct *area, u32 address, pte_t *ptep, page *pg,
		  u32 swap_value)
{
	atomic_sub_return(1, &mm->resident[MM_SWAP_ENTRIES]);
	atomic_inc(&mm->resident[MM_ANON_PAGES]);
	get_page(pg);
	const pte_layout &f = pte_format();
	const pte_t entry = mk_pte(pg, area->page_prot) & ~(f.accessed | f.valid);
	pte_set_with_cache_sync(&mm->context, address, ptep, entry);
	page_add_anon_mapping_shared(pg, area, address);
	swap_slot_free(swap_value);
	page_activate(pg);
}

} // namespace

int
swapoff_unuse_mm(mm_struct *mm, u32 swap_value, page *pg)
{
	if (!down_read_trylock(&mm->mmap_sem)) {
		page_activate(pg);
		unlock_page(pg);
		down_read(&mm->mmap_sem);
		lock_page(pg);
	}
	const pte_t wanted = swap_value_to_pte(swap_value);
	for (vm_area_struct *area = mm->area_list; area; area = area->next) {
		if (!area->anon_vma)
			continue;
		u32 start = area->start, end = area->end;
		if (page_is_anon(pg) && page_anon_vma(pg)) {
			const long at = page_address_in_area(pg, area);
			if (at < 0)
				continue;
			start = u32(at);
			end = start + 4096;
		}
		u32 address;
		if (pte_t *ptep = swap_entry_find(mm, start, end, wanted, &address)) {
			page_map_in_place(mm, area, address, ptep, pg, swap_value);
			break;
		}
	}
	up_read(&mm->mmap_sem);
	return 0;
}

} // namespace kernel
