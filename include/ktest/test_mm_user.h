// The boot task made a user of a test's address space, as exec or use_mm make a task one:
// the space becomes both its own and the loaded one, and its tables are switched in. The
// scheduler relies on a task with an address space having it loaded: a sleep with only
// the task's own space set would load that space on the way back without a reference,
// drop the one held on the kernel's borrowed space, and leave the freed space loaded
// after the test. The borrowed space (with that reference) is kept aside meanwhile and put
// back by leave(), which the destructor calls if the test did not.
#pragma once

#include <asm/mm/mmu_context.h>
#include <asm/mm/tlbflush.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm.h>
#include <kernel/sched/sched.h>

namespace kernel {

struct test_mm_user {
	task_struct *task = get_current();
	mm_struct *saved;
	mm_struct *saved_in_use;
	mm_struct *mm;

	// Taken when the space already exists: making it may sleep, which changes what the
	// task has loaded.
	explicit test_mm_user(mm_struct *space)
		: saved(task->mm), saved_in_use(task->mm_in_use), mm(space)
	{
		if (!mm)
			return;
		irq_guard guard;
		task->mm = task->mm_in_use = mm;
		address_space_switch(&saved_in_use->context, &mm->context);
	}

	void
	leave()
	{
		if (!mm)
			return;
		irq_guard guard;
		address_space_switch(&mm->context, &saved_in_use->context);
		local_flush_tlb_all();
		task->mm = saved;
		task->mm_in_use = saved_in_use;
		mm = nullptr;
	}

	~test_mm_user() { leave(); }
	test_mm_user(const test_mm_user &) = delete;
	test_mm_user &operator=(const test_mm_user &) = delete;
};

} // namespace kernel
