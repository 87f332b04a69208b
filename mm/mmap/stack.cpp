// Stack areas grow down on demand, from the fault path (under mmap_sem held for reading)
// and from get_user_pages. Growth serialises on the root anon_vma's rwsem, which is also
// what keeps the reverse map from seeing a half-moved start.
#include <kernel/errno.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/rmap.h>
#include <kernel/sched/sched.h>

#include "mmap_internal.h"

namespace kernel {

namespace {

constexpr u32 PAGE_MASK_LOW = 0xfff;

// -ENOMEM when growing area down by grow pages to a size of size bytes breaks a limit.
int
growth_check(vm_area_struct *area, u32 size, u32 grow)
{
	mm_struct *mm = area->mm;
	if (grow > area->page_offset)
		return -ENOMEM;
	if (!mm_may_expand(mm, grow))
		return -ENOMEM;
	// The lowest page is the guard page and does not count against the limit.
	const u32 stack_limit = current_rlimit(RLIMIT_STACK);
	const u32 counted = size ? size - 4096 : 0;
	if (stack_limit != RLIM_INFINITY && counted > stack_limit)
		return -ENOMEM;
	if (area->vm_flags & VMA_LOCKED) {
		const u32 limit = current_rlimit(RLIMIT_MEMLOCK);
		if (limit != RLIM_INFINITY && !current_has_capability(CAP_IPC_LOCK) &&
		    u64(mm->locked_pages) + grow > limit >> 12)
			return -ENOMEM;
	}
	if (vm_commit_charge_current(mm, grow))
		return -ENOMEM;
	return 0;
}

} // namespace

int
vma_extend_downwards(vm_area_struct *area, u32 address)
{
	address &= ~PAGE_MASK_LOW;
	if (int err = mmap_low_address_check(address))
		return err;
	if (anon_vma_ensure(area))
		return -ENOMEM;
	rw_semaphore *root_lock = &area->anon_vma->root->rwsem;
	down_write(root_lock);
	int err = 0;
	if (address < area->start) {
		const u32 size = area->end - address;
		const u32 grow = (area->start - address) >> 12;
		err = growth_check(area, size, grow);
		if (!err) {
			mm_struct *mm = area->mm;
			if (area->vm_flags & VMA_LOCKED)
				mm->locked_pages += grow;
			vm_usage_account(mm, area->vm_flags, area->vm_file, long(grow));
			anon_chains_move(area, false);
			area->start = address;
			area->page_offset -= grow;
			anon_chains_move(area, true);
			vma_gap_update(area);
		}
	}
	up_write(root_lock);
	return err;
}

int
stack_vma_grow_down(vm_area_struct *area, u32 address)
{
	address &= ~PAGE_MASK_LOW;
	vm_area_struct *below = area->prev;
	if (below && below->end == address && !(below->vm_flags & VMA_GROWSDOWN))
		return -ENOMEM;
	return vma_extend_downwards(area, address);
}

vm_area_struct *
vma_find_or_extend(mm_struct *mm, u32 address)
{
	address &= ~PAGE_MASK_LOW;
	vm_area_struct *area = find_vma(mm, address);
	if (!area)
		return nullptr;
	if (area->start <= address)
		return area;
	if (!(area->vm_flags & VMA_GROWSDOWN))
		return nullptr;
	const u32 old_start = area->start;
	if (stack_vma_grow_down(area, address))
		return nullptr;
	if (area->vm_flags & VMA_LOCKED)
		(void)mm_fault_in_range(address, old_start - address, true);
	return area;
}

} // namespace kernel
