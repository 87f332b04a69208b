// The task walks of setpriority, getpriority, ioprio_set and ioprio_get.
#include <kernel/cred/cred.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_targets.h>
#include <lib/list.h>

namespace kernel {

namespace {

// The threads of leader's process (leader alone for a task without a signal record).
void
for_each_thread_of(task_struct *leader, void (*visit)(task_struct *, void *), void *arg,
		   const u32 *real_uid)
{
	auto matches = [real_uid](task_struct *t) {
		return !real_uid || (t->objective_cred && t->objective_cred->real_uid == *real_uid);
	};
	if (!leader->signal) {
		if (matches(leader))
			visit(leader, arg);
		return;
	}
	task_struct *t;
	list_for_each_entry (t, &leader->signal->thread_head, group_thread_link)
		if (matches(t))
			visit(t, arg);
}

} // namespace

void
for_each_target_task(task_target kind, int who, void (*visit)(task_struct *, void *), void *arg)
{
	task_struct *self = get_current();
	switch (kind) {
	case task_target::process:
		if (task_struct *t = who ? task_lookup_by_local_pid(who) : self)
			visit(t, arg);
		return;
	case task_target::group: {
		// Only the leader's group link is kept up to date: a thread's is a copy from its
		// creation.
		pid *group = who ? find_vpid(who)
				 : (self->leader ? self->leader : self)->pid_links[PIDTYPE_PGID].id;
		if (!group)
			return;
		for (hlist_node *n = group->tasks[PIDTYPE_PGID].first; n; n = n->next)
			for_each_thread_of(container_of(n, task_struct, pid_links[PIDTYPE_PGID].node),
					   visit, arg, nullptr);
		return;
	}
	case task_target::user: {
		const u32 uid = who ? u32(who) : current_cred()->real_uid;
		task_struct *leader;
		list_for_each_entry (leader, &init_task.all_tasks_link, all_tasks_link)
			for_each_thread_of(leader, visit, arg, &uid);
		return;
	}
	}
}

} // namespace kernel
