// msync: writing the shared file mappings of a range back. Only a synchronous request on a
// shared file area writes anything; it drops mmap_sem for the I/O, so the next area is
// looked up afresh afterwards. Anonymous memory has nothing to write.
#include <kernel/errno.h>
#include <kernel/file/file.h>
#include <kernel/locking/rwsem.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/mm_protect.h>
#include <kernel/sched/sched.h>
#include <kernel/sync.h>

namespace kernel {

namespace {

// Writes the file part behind [start, end) of a shared area back; mmap_sem is released on
// entry and stays released.
int
write_back(mm_struct *mm, vm_area_struct *area, u32 start, u32 end) RELEASE_SHARED(mm->mmap_sem)
{
	file *f = get_file(area->vm_file);
	// The area may go once the semaphore is released: take what the I/O needs first.
	const bool whole_file = area->vm_flags & VMA_NONLINEAR;
	const s64 first = s64(start - area->start) + (s64(area->page_offset) << 12);
	const s64 last = first + ((end < area->end ? end : area->end) - start) - 1;
	up_read(&mm->mmap_sem);
	int err = 0;
	if (whole_file)
		err = vfs_fsync(f, 1);
	else
		err = vfs_fsync_range(f, first, last, 1);
	fput(f);
	return err;
}

long
sync_areas(mm_struct *mm, u32 start, u32 end, u32 flags)
{
	long unmapped_error = 0;
	down_read(&mm->mmap_sem);
	vm_area_struct *area = find_vma(mm, start);
	for (;;) {
		if (!area)
			break;
		if (start < area->start) {
			start = area->start;
			if (start >= end)
				break;
			unmapped_error = -ENOMEM;
		}
		if ((flags & MS_INVALIDATE) && (area->vm_flags & VMA_LOCKED)) {
			up_read(&mm->mmap_sem);
			return -EBUSY;
		}
		const u32 area_end = area->end;
		if ((flags & MS_SYNC) && area->vm_file && (area->vm_flags & VMA_SHARED)) {
			if (int err = write_back(mm, area, start, end))
				return err;
			start = area_end;
			if (start >= end)
				return unmapped_error;
			down_read(&mm->mmap_sem);
			area = find_vma(mm, start);
			continue;
		}
		start = area_end;
		if (start >= end) {
			up_read(&mm->mmap_sem);
			return unmapped_error;
		}
		area = area->next;
	}
	up_read(&mm->mmap_sem);
	return -ENOMEM;
}

} // namespace

long
msync_system_call(u32 start, u32 length, u32 flags)
{
	if (flags & ~(MS_ASYNC | MS_INVALIDATE | MS_SYNC))
		return -EINVAL;
	if (start & 0xfff)
		return -EINVAL;
	if ((flags & MS_ASYNC) && (flags & MS_SYNC))
		return -EINVAL;
	const u32 end = start + page_align_up(length);
	if (end < start || (length && end == start))
		return -ENOMEM;
	if (end == start)
		return 0;
	task_struct *task = get_current();
	mm_struct *mm = task ? task->mm : nullptr;
	if (!mm)
		return -ENOMEM;
	return sync_areas(mm, start, end, flags);
}

} // namespace kernel
