// The per-thread cache of recently found areas: four slots per thread, indexed by address
// bits 12-13, valid while the thread's sequence number equals its address space's. Raising
// the space's number invalidates every thread's cache at once; only a wrap to 0 has to
// visit the threads, because an old number could otherwise come round again.
#include <kernel/mm/mm.h>
#include <kernel/printk/bug.h>
#include <kernel/sched/sched.h>
#include <lib/atomic.h>

namespace kernel {

namespace {

unsigned
slot_of(u32 address)
{
	return (address >> 12) & (AREA_CACHE_SLOTS - 1);
}

// The cache serves the current thread's own address space only; a kernel thread that
// borrows one never fills it.
task_struct *
cache_owner(mm_struct *mm)
{
	task_struct *task = get_current();
	if (!task || task->mm != mm || (task->task_flags & TF_KTHREAD))
		return nullptr;
	return task;
}

void
slots_clear(task_struct *task)
{
	for (auto &slot : task->area_cache)
		slot = nullptr;
}

bool foreign_area_warned;

} // namespace

vm_area_struct *
vma_cache_find(mm_struct *mm, u32 address)
{
	task_struct *task = cache_owner(mm);
	if (!task)
		return nullptr;
	if (task->area_cache_seq != mm->area_cache_seq) {
		task->area_cache_seq = mm->area_cache_seq;
		slots_clear(task);
		return nullptr;
	}
	for (vm_area_struct *area : task->area_cache) {
		if (!area)
			continue;
		if (area->mm != mm) {
			if (!foreign_area_warned) {
				foreign_area_warned = true;
				warn_slowpath_null("mm/vmacache", 98);
			}
			return nullptr;
		}
		if (area->start <= address && address < area->end)
			return area;
	}
	return nullptr;
}

void
vma_cache_update(u32 address, vm_area_struct *area)
{
	if (task_struct *task = cache_owner(area->mm))
		task->area_cache[slot_of(address)] = area;
}

void
vma_cache_flush_all(mm_struct *mm)
{
	// With one user the thread resets its own slots at its next lookup.
	if (atomic_read(&mm->mm_users) == 1)
		return;
	// The only thread there is until the task list exists: the running one.
	task_struct *task = get_current();
	if (task && task->mm == mm)
		slots_clear(task);
}

void
vma_cache_invalidate(mm_struct *mm)
{
	if (++mm->area_cache_seq == 0)
		vma_cache_flush_all(mm);
}

} // namespace kernel
