// The task-relation helpers that exit, release and wait share (kernel/exit and
// kernel/exit_wait).
#pragma once

#include <kernel/cred/cred.h>
#include <kernel/sched/pid.h>
#include <kernel/sched/ptrace.h>
#include <kernel/sched/sched.h>

namespace kernel {

inline bool
is_traced(const task_struct *t)
{
	return t->trace_flags & PT_PTRACED;
}

inline bool
is_leader(const task_struct *t)
{
	return t->leader == t;
}

inline bool
same_group(const task_struct *a, const task_struct *b)
{
	return a->signal == b->signal;
}

// Whether the group has no thread besides this one that is still linked.
inline bool
group_empty(const task_struct *t)
{
	return !t->signal || t->signal->nr_threads <= 1;
}

// A leader whose other threads have not all been released yet cannot be reaped.
inline bool
delay_group_leader(const task_struct *t)
{
	return is_leader(t) && !group_empty(t);
}

inline pid *
task_pid_of(task_struct *t, pid_kind kind)
{
	if (kind != PIDTYPE_PID)
		t = t->leader ? t->leader : t;
	return t->pid_links[kind].id;
}

inline int
pid_number(task_struct *t)
{
	return __task_pid_nr_ns(t, PIDTYPE_PID, nullptr);
}

inline u32
real_uid(const task_struct *t)
{
	return t->objective_cred ? t->objective_cred->real_uid : 0;
}

#define for_each_group_thread(t, head) \
	list_for_each_entry (t, head, group_thread_link)

// The process that adopts orphans of the pid namespace.
inline task_struct *
namespace_reaper()
{
	return initial_pid_ns.child_reaper ? initial_pid_ns.child_reaper : &init_task;
}

} // namespace kernel
