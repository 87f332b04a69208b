// The heap: brk moves the program break up and down; the anonymous area behind it grows
// by mm_brk_extend (merging with the area below) and shrinks by unmapping. brk never
// fails: it answers with the break as it stands afterwards.
#include <kernel/errno.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/sched.h>

#include "mmap_internal.h"

namespace kernel {

namespace {

constexpr u32 HEAP_FLAGS = VMA_READ | VMA_WRITE | VMA_EXEC | VMA_MAYREAD | VMA_MAYWRITE |
			   VMA_MAYEXEC | VMA_ACCOUNT;

mm_struct *
current_mm()
{
	task_struct *task = get_current();
	return task ? task->mm : nullptr;
}

bool
data_limit_exceeded(mm_struct *mm, u32 brk)
{
	const u32 limit = current_rlimit(RLIMIT_DATA);
	if (limit == RLIM_INFINITY)
		return false;
	return u64(brk - mm->brk_start) + (mm->data_end - mm->data_start) > limit;
}

// The new break when it can be had, else the old one. mmap_sem held for writing.
u32
brk_move(mm_struct *mm, u32 brk, bool *grew)
{
	if (brk < mm->brk_start || data_limit_exceeded(mm, brk))
		return mm->brk_end;
	const u32 new_end = page_align_up(brk), old_end = page_align_up(mm->brk_end);
	if (new_end == old_end) {
		mm->brk_end = brk;
		return brk;
	}
	if (brk <= mm->brk_end) {
		if (mm_unmap_range(mm, new_end, old_end - new_end))
			return mm->brk_end;
		mm->brk_end = brk;
		return brk;
	}
	// One free page must stay between the heap and the next mapping.
	if (find_vma_intersection(mm, old_end, new_end + 4096))
		return mm->brk_end;
	if (mm_brk_extend(old_end, new_end - old_end) != long(old_end))
		return mm->brk_end;
	mm->brk_end = brk;
	*grew = true;
	return brk;
}

} // namespace

long
mm_brk_extend(u32 address, u32 length)
{
	mm_struct *mm = current_mm();
	length = page_align_up(length);
	if (!length)
		return long(address);
	if (length > TASK_SIZE)
		return -ENOMEM;
	const u32 flags = HEAP_FLAGS | mm->default_area_flags;
	const u32 pages = length >> 12;

	const long found = get_unmapped_area(nullptr, address, length, 0, MAP_FIXED);
	if (found & 0xfff)
		return found;
	if ((mm->default_area_flags & VMA_LOCKED) && !current_has_capability(CAP_IPC_LOCK)) {
		const u32 limit = current_rlimit(RLIMIT_MEMLOCK);
		if (limit != RLIM_INFINITY && u64(mm->locked_pages) + pages > limit >> 12)
			return -EAGAIN;
	}

	const u32 end = address + length;
	vm_area_struct *prev;
	rbtree_node **link, *parent;
	while (vma_find_links(mm, address, end, &prev, &link, &parent)) {
		if (mm_unmap_range(mm, address, length))
			return -ENOMEM;
	}
	if (!mm_may_expand(mm, pages) || u32(mm->area_count) > sysctl_max_map_count ||
	    vm_commit_charge_current(mm, pages))
		return -ENOMEM;

	if (!vma_try_merge(mm, prev, address, end, flags, nullptr, nullptr, address >> 12)) {
		vm_area_struct *area = vma_alloc_zeroed();
		if (!area) {
			vm_commit_uncharge(pages);
			return -ENOMEM;
		}
		area->mm = mm;
		area->start = address;
		area->end = end;
		area->vm_flags = flags;
		area->page_prot = vm_get_page_prot(flags);
		area->page_offset = address >> 12;
		mm_link_vma(mm, area, prev, link, parent);
	}
	mm->total_pages += pages;
	if (flags & VMA_LOCKED)
		mm->locked_pages += pages;
	return long(address);
}

long
vm_brk(u32 address, u32 length)
{
	mm_struct *mm = current_mm();
	if (!mm)
		return -ENOMEM;
	down_write(&mm->mmap_sem);
	const long result = mm_brk_extend(address, length);
	const bool locked = mm->default_area_flags & VMA_LOCKED;
	up_write(&mm->mmap_sem);
	if (locked && result >= 0)
		(void)mm_fault_in_range(address, length, true);
	return result;
}

u32
brk_system_call(u32 brk)
{
	mm_struct *mm = current_mm();
	if (!mm)
		return 0;
	down_write(&mm->mmap_sem);
	const u32 old_end = mm->brk_end;
	bool grew = false;
	const u32 result = brk_move(mm, brk, &grew);
	const bool populate = grew && (mm->default_area_flags & VMA_LOCKED);
	up_write(&mm->mmap_sem);
	if (populate)
		(void)mm_fault_in_range(page_align_up(old_end), page_align_up(result) -
				       page_align_up(old_end), true);
	return result;
}

} // namespace kernel
