// mm_has_single_user on the current task given an address space of its own for the case:
// alone, with a transient extra user, with a second live thread, and shared with another
// process found on the process list.
#include <kernel/ktest.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/single_user.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_types.h>
#include <lib/list.h>
#include <lib/string.h>

namespace kernel {

KTEST(single_user, only_another_process_on_the_same_space_counts)
{
	task_struct *self = get_current();
	mm_struct *saved = self->mm;
	mm_struct *mm = mm_create();
	KTEST_ASSERT(mm != nullptr);
	self->mm = mm;
	KTEST_EXPECT(mm_has_single_user());

	// A reader holding a user reference is no other process.
	mmget(mm);
	KTEST_EXPECT(mm_has_single_user());

	// A second live thread of the group may use the space at any moment.
	if (self->signal) {
		self->signal->live++;
		KTEST_EXPECT(!mm_has_single_user());
		self->signal->live--;
	}

	// A process (a vfork child, a CLONE_VM sibling) on the same space.
	static task_struct other;
	memset(&other, 0, sizeof(other));
	other.leader = &other;
	other.mm = mm;
	list_add_tail(&other.all_tasks_link, &init_task.all_tasks_link);
	KTEST_EXPECT(!mm_has_single_user());
	other.mm = nullptr;
	KTEST_EXPECT(mm_has_single_user());
	list_del(&other.all_tasks_link);

	self->mm = saved;
	mmput(mm);
	mmput(mm);
}

} // namespace kernel
