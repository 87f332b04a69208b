// Rewriting the protection of the present entries of a range. Each entry is taken out
// (cleared with the walker paused, so that no refill loads a half-changed word) and stored
// back with the new permission bits; the history bits, cache attribute and frame stay.
// Entries that are not present (swap and file entries) carry no permission and stay.
#include <asm/mm/cacheflush.h>
#include <asm/mm/tlbflush.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_protect.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/pte.h>

namespace kernel {

namespace {

// The entries of [address, end) in one page table; the number changed.
u32
change_table(pte_t *ptep, u32 address, u32 end, u32 prot, bool dirty_accountable)
{
	u32 changed = 0;
	for (; address < end; address += 4096, ptep++) {
		pte_t entry = *ptep;
		if (!pte_present(entry))
			continue;
		pte_clear(ptep);
		entry = pte_modify(entry, prot);
		// A shared page already written needs no write notification: leave it writable
		// so that it does not fault again.
		if (dirty_accountable && pte_dirty(entry))
			entry = pte_mkwrite(entry);
		pte_store(ptep, entry);
		changed++;
	}
	return changed;
}

} // namespace

u32
page_range_change_protection(vm_area_struct *area, u32 start, u32 end, u32 prot,
			     bool dirty_accountable)
{
	// Callers pass a part of an area; an empty or inverted range is a broken caller.
	if (start >= end)
		__builtin_trap();
	mm_struct *mm = area->mm;
	cpu_cache_hooks.cache_flush_user_range(&mm->context, area->vm_flags, start, end);
	u32 changed = 0;
	for (u32 address = start; address < end;) {
		const u32 slot_end = (address & ~(PGDIR_SIZE - 1)) + PGDIR_SIZE;
		const u32 stop = slot_end - 1 < end - 1 ? slot_end : end;
		pgd_t *slot = &mm->page_dir[pgd_index(address)];
		if (page_dir_entry_bad(*slot))
			page_dir_entry_reset_bad(slot);
		else if (!pgd_none(*slot))
			changed += change_table(pte_offset(mm->page_dir, address), address, stop, prot,
						dirty_accountable);
		address = stop;
	}
	if (changed)
		tlb_flush_range_local(&mm->context, start, end);
	return changed;
}

} // namespace kernel
