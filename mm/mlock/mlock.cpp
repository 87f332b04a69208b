// The mlock family: the system calls, which check the caller's right and limit and then
// change VMA_LOCKED over a range or over every area, and the per-area change that splits or
// merges areas and keeps the address space's locked_pages. Locking only marks the areas;
// the pages are faulted in and mlocked afterwards with mmap_sem released (populate.cpp).
// Unlocking moves the pages back to the evictable lists at once (munlock.cpp).
//
// Locks: mmap_sem for writing around every flag change.
#include <kernel/cred/capability.h>
#include <kernel/errno.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/reclaim/swap.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/sched.h>
#include <uapi/capability.h>
#include <uapi/mman.h>
#include <uapi/resource.h>

namespace kernel {

namespace {

mm_struct *
current_mm()
{
	task_struct *task = get_current();
	return task ? task->mm : nullptr;
}

// The memory-lock limit in pages.
u32
lock_limit_pages()
{
	return current_rlimit(RLIMIT_MEMLOCK) >> 12;
}

// A byte range taken out to whole pages: false when its end would pass the top of the
// address space (the rounding included, so that a huge length cannot round to nothing).
bool
page_range(u32 start, u32 length, u32 *first, u32 *pages_length)
{
	const u64 end = (u64(start) + length + 0xfff) & ~u64(0xfff);
	*first = start & ~0xfffu;
	if (end > 0xffffffffu)
		return false;
	*pages_length = u32(end - *first);
	return true;
}

} // namespace

bool
can_do_mlock()
{
	return capable(CAP_IPC_LOCK) || current_rlimit(RLIMIT_MEMLOCK) != 0;
}

int
area_mlock_fixup(vm_area_struct *area, vm_area_struct **prev, u32 start, u32 end,
		 u32 new_flags)
{
	// Device and special mappings are never locked, nor counted.
	if (new_flags == area->vm_flags || (area->vm_flags & VMA_SPECIAL)) {
		*prev = area;
		return 0;
	}
	mm_struct *mm = area->mm;
	const int err = vma_fit_range(mm, &area, *prev, start, end, new_flags);
	*prev = area;
	if (err)
		return err;

	const u32 pages = (end - start) >> 12;
	if (new_flags & VMA_LOCKED) {
		mm->locked_pages += pages;
		area->vm_flags = new_flags;
	} else {
		mm->locked_pages -= pages;
		area_munlock_range(area, start, end);
	}
	return 0;
}

int
mm_mlock_range(u32 start, u32 length, bool lock)
{
	const u32 end = start + length;
	if (end < start)
		return -EINVAL;
	if (end == start)
		return 0;
	mm_struct *mm = current_mm();
	if (!mm)
		return -ENOMEM;
	vm_area_struct *prev;
	vm_area_struct *area = find_vma_prev(mm, start, &prev);
	if (!area || area->start > start)
		return -ENOMEM;
	if (start > area->start)
		prev = area;
	for (u32 at = start;;) {
		const u32 new_flags = (area->vm_flags & ~VMA_LOCKED) | (lock ? VMA_LOCKED : 0);
		const u32 stop = area->end < end ? area->end : end;
		if (int err = area_mlock_fixup(area, &prev, at, stop, new_flags))
			return err;
		at = stop > prev->end ? stop : prev->end;
		if (at >= end)
			return 0;
		area = prev->next;
		if (!area || area->start != at)
			return -ENOMEM;
	}
}

int
mm_mlock_all(u32 flags)
{
	mm_struct *mm = current_mm();
	if (!mm)
		return 0;
	if (flags & MCL_FUTURE)
		mm->default_area_flags |= VMA_LOCKED;
	else
		mm->default_area_flags &= ~VMA_LOCKED;
	if (flags == MCL_FUTURE)
		return 0;
	vm_area_struct *prev = nullptr;
	for (vm_area_struct *area = mm->area_list; area; area = prev->next) {
		const u32 new_flags = (area->vm_flags & ~VMA_LOCKED) |
				      ((flags & MCL_CURRENT) ? VMA_LOCKED : 0);
		// One area that cannot be split or merged stays as it was; the others go on.
		(void)area_mlock_fixup(area, &prev, area->start, area->end, new_flags);
		_cond_resched();
	}
	return 0;
}

long
mlock_system_call(u32 start, u32 length)
{
	if (!can_do_mlock())
		return -EPERM;
	// Pages still waiting to join a list must be on it before they can be moved.
	lru_pending_flush_everywhere();
	u32 first, pages_length;
	if (!page_range(start, length, &first, &pages_length))
		return -EINVAL;
	mm_struct *mm = current_mm();
	if (!mm)
		return -ENOMEM;
	down_write(&mm->mmap_sem);
	long err = -ENOMEM;
	if (u64(pages_length >> 12) + mm->locked_pages <= lock_limit_pages() ||
	    capable(CAP_IPC_LOCK))
		err = mm_mlock_range(first, pages_length, true);
	up_write(&mm->mmap_sem);
	if (err)
		return err;
	return mm_fault_in_range(first, pages_length, false);
}

long
munlock_system_call(u32 start, u32 length)
{
	u32 first, pages_length;
	if (!page_range(start, length, &first, &pages_length))
		return -EINVAL;
	mm_struct *mm = current_mm();
	if (!mm)
		return -ENOMEM;
	down_write(&mm->mmap_sem);
	const long err = mm_mlock_range(first, pages_length, false);
	up_write(&mm->mmap_sem);
	return err;
}

long
mlockall_system_call(u32 flags)
{
	if (!flags || (flags & ~(MCL_CURRENT | MCL_FUTURE)))
		return -EINVAL;
	if (!can_do_mlock())
		return -EPERM;
	if (flags & MCL_CURRENT)
		lru_pending_flush_everywhere();
	mm_struct *mm = current_mm();
	if (!mm)
		return -ENOMEM;
	down_write(&mm->mmap_sem);
	long err = -ENOMEM;
	if (!(flags & MCL_CURRENT) || mm->total_pages <= lock_limit_pages() ||
	    capable(CAP_IPC_LOCK))
		err = mm_mlock_all(flags);
	up_write(&mm->mmap_sem);
	if (!err && (flags & MCL_CURRENT))
		(void)mm_fault_in_range(0, TASK_SIZE, true);
	return err;
}

long
munlockall_system_call()
{
	mm_struct *mm = current_mm();
	if (!mm)
		return -ENOMEM;
	down_write(&mm->mmap_sem);
	const long err = mm_mlock_all(0);
	up_write(&mm->mmap_sem);
	return err;
}

} // namespace kernel
