// Moving page-table entries from one place of an address space to another for mremap. The
// move goes in steps that end at a 4 MB boundary of either address (one page table each
// side) and after at most 64 pages, with a reschedule offer between steps. When a reverse
// map walk could otherwise miss a page, the area's anon_vma family lock is held for writing
// during a step, so that the walk finds each entry at its old place or its new one.
#include <asm/mm/cacheflush.h>
#include <asm/mm/tlbflush.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_fault.h>
#include <kernel/mm/mm_protect.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/pte.h>
#include <kernel/mm/rmap.h>
#include <kernel/sched/cond_resched.h>

namespace kernel {

namespace {

constexpr u32 MOVE_STEP_LIMIT = 64 * 4096;

u32
to_next_table(u32 address)
{
	return ((address & ~(PGDIR_SIZE - 1)) + PGDIR_SIZE) - address;
}

// Each non-empty old entry is cleared (the pair's global bit stays) and stored as it was
// at the new place.
void
move_entries(mm_struct *mm, u32 old_address, u32 new_address, u32 length)
{
	pte_t *old_pte = pte_offset(mm->page_dir, old_address);
	pte_t *new_pte = pte_offset(mm->page_dir, new_address);
	for (u32 done = 0; done < length; done += 4096, old_pte++, new_pte++) {
		const pte_t entry = *old_pte;
		if (pte_none(entry))
			continue;
		pte_clear(old_pte);
		pte_store(new_pte, entry);
	}
}

rw_semaphore *
family_lock(vm_area_struct *area, bool need_rmap_locks)
{
	if (!need_rmap_locks || !area->anon_vma)
		return nullptr;
	return &area->anon_vma->root->rwsem;
}

// Moves the entries with lock held for writing when there is one (the file mapping's
// i_mmap_mutex joins it once files can be mapped). Unchecked: the lock is chosen at run time
// and may be none.
void
move_entries_under(rw_semaphore *lock, mm_struct *mm, u32 old_address, u32 new_address,
		   u32 length) NO_THREAD_SAFETY_ANALYSIS
{
	if (lock)
		down_write(lock);
	move_entries(mm, old_address, new_address, length);
	if (lock)
		up_write(lock);
}

} // namespace

u32
page_tables_move(vm_area_struct *area, u32 old_address, vm_area_struct *new_area,
		 u32 new_address, u32 length, bool need_rmap_locks)
{
	mm_struct *mm = area->mm;
	const u32 old_start = old_address, old_end = old_address + length;
	bool moved = false;
	cpu_cache_hooks.cache_flush_user_range(&mm->context, area->vm_flags, old_start, old_end);

	u32 step;
	for (; old_address < old_end; old_address += step, new_address += step) {
		(void)_cond_resched();
		step = to_next_table(old_address);
		if (step > old_end - old_address)
			step = old_end - old_address;
		pgd_t *old_slot = &mm->page_dir[pgd_index(old_address)];
		if (pgd_none(*old_slot) || page_dir_entry_bad(*old_slot))
			continue;
		pgd_t *new_slot = &mm->page_dir[pgd_index(new_address)];
		if (pgd_none(*new_slot) && page_table_alloc(mm, new_area, new_slot, new_address))
			break;
		if (step > to_next_table(new_address))
			step = to_next_table(new_address);
		if (step > MOVE_STEP_LIMIT)
			step = MOVE_STEP_LIMIT;

		move_entries_under(family_lock(area, need_rmap_locks), mm, old_address, new_address,
				   step);
		moved = true;
	}
	if (moved)
		tlb_flush_range_local(&mm->context, old_start, old_address);
	return length - (old_end - old_address);
}

} // namespace kernel
