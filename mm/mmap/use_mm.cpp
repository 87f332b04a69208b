// Borrowed address spaces: a kernel thread working on behalf of a process (an I/O context,
// a driver's worker) takes the process's address space for a while, so that the user-copy
// routines and faults reach the process's memory. The caller holds a user of the space
// (get_task_mm) across the borrowing.
//
// Locks: the task's address-space fields change with interrupts off, as get_task_mm reads
// them.
#include <asm/mm/mmu_context.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/sched.h>

namespace kernel {

void
use_mm(mm_struct *mm)
{
	task_struct *task = get_current();
	mm_struct *active;
	{
		irq_guard guard;
		active = task->mm_in_use;
		// The space in use holds a reference for as long as it stays in use.
		if (active != mm) {
			mmgrab(mm);
			task->mm_in_use = mm;
		}
		task->mm = mm;
		address_space_switch(active ? &active->context : nullptr, &mm->context);
	}
	if (active && active != mm)
		mmdrop(active);
}

void
unuse_mm(mm_struct *)
{
	task_struct *task = get_current();
	// The tables stay loaded (and referenced) until the next switch, as for any kernel thread.
	irq_guard guard;
	task->mm = nullptr;
}

} // namespace kernel
