// Populating: faulting a range of the current address space in, area by area, through the
// page pinning code, which also mlocks the pages of locked areas. Used by mlock and mlockall,
// by mappings made locked or with MAP_POPULATE, by a locked heap's growth, by mremap and
// remap_file_pages.
//
// Locks: mmap_sem for reading over each step; a fault may release it, after which the walk
// takes it again and looks the area up afresh.
#include <kernel/errno.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/gup.h>
#include <kernel/mm/mlock.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/sched.h>

namespace kernel {

namespace {

// What mlock reports for a page that could not be had.
long
posix_error(long err)
{
	if (err == -EFAULT)
		return -ENOMEM;
	if (err == -ENOMEM)
		return -EAGAIN;
	return err;
}

} // namespace

long
area_populate_range(vm_area_struct *area, u32 start, u32 end, int *lock_held)
{
	unsigned flags = PIN_TOUCH | PIN_MLOCK;
	// Break copy-on-write now rather than at the first write.
	if ((area->vm_flags & (VMA_WRITE | VMA_SHARED)) == VMA_WRITE)
		flags |= PIN_WRITE;
	// An area without any access fails the permission check and is not populated.
	if (area->vm_flags & (VMA_READ | VMA_WRITE | VMA_EXEC))
		flags |= PIN_FORCE;
	return __get_user_pages(get_current(), area->mm, start, (end - start) >> 12, flags,
				nullptr, nullptr, lock_held);
}

// Unchecked: a fault may release mmap_sem in area_populate_range, which lock_held tracks at
// run time.
long
mm_fault_in_range(u32 start, u32 length, bool ignore_errors) NO_THREAD_SAFETY_ANALYSIS
{
	task_struct *task = get_current();
	mm_struct *mm = task ? task->mm : nullptr;
	if (!mm)
		return 0;
	const u32 end = start + length;
	int lock_held = 0;
	long result = 0;
	vm_area_struct *area = nullptr;
	for (u32 at = start, next; at < end; at = next) {
		if (!lock_held) {
			lock_held = 1;
			down_read(&mm->mmap_sem);
			area = find_vma(mm, at);
		} else if (at >= area->end) {
			area = area->next;
		}
		if (!area || area->start >= end)
			break;
		next = area->end < end ? area->end : end;
		if (area->vm_flags & (VMA_IO | VMA_PFNMAP))
			continue;
		if (at < area->start)
			at = area->start;
		const long done = area_populate_range(area, at, next, &lock_held);
		if (done < 0) {
			if (ignore_errors)
				continue;
			result = posix_error(done);
			break;
		}
		// Short after a fault that released mmap_sem: go on at the first page not done.
		next = at + u32(done) * 4096;
	}
	if (lock_held)
		up_read(&mm->mmap_sem);
	return result;
}

} // namespace kernel
