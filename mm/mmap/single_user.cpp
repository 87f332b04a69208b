// Whether the current process is the only user of its address space. The user count says
// so at once when it is 1; otherwise the other users may be transient (a /proc reader, a
// ptrace access holding a user reference), so the process list is asked: only another
// process whose threads run on the same address space counts.
#include <lib/container_of.h>
#include <kernel/locking/rcupdate.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/single_user.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal_types.h>

namespace kernel {

namespace {

// The first thread of the group led by leader that has an address space, or null.
mm_struct *
group_address_space(task_struct *leader)
{
	task_struct *t = leader;
	do {
		if (t->mm)
			return t->mm;
		t = t->thread_link.next ? container_of(t->thread_link.next, task_struct, thread_link)
					: leader;
	} while (t != leader);
	return nullptr;
}

} // namespace

bool
mm_has_single_user()
{
	task_struct *self = get_current();
	mm_struct *mm = self->mm;
	if (self->signal && self->signal->live > 1)
		return false;
	if (atomic_read(&mm->mm_users) == 1)
		return true;

	bool single = true;
	rcu_read_lock();
	list_link *head = &init_task.all_tasks_link;
	for (list_link *pos = head->next; pos && pos != head; pos = pos->next) {
		task_struct *leader = container_of(pos, task_struct, all_tasks_link);
		if (leader == self->leader || (leader->task_flags & TF_KTHREAD))
			continue;
		if (group_address_space(leader) == mm) {
			single = false;
			break;
		}
	}
	rcu_read_unlock();
	return single;
}

} // namespace kernel
