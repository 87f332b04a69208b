// The tasks named by a (which, who) pair of the priority calls: one process, a process
// group or every task of a user, who 0 meaning the caller's own.
#pragma once

namespace kernel {

struct task_struct;

enum class task_target { process, group, user };

// Calls visit(task, arg) for each task named; none when the process, group or user has no
// task. Every thread of a multi-threaded process is visited.
void for_each_target_task(task_target kind, int who, void (*visit)(task_struct *, void *),
			  void *arg);

template <typename Fn>
void
for_each_target_task(task_target kind, int who, Fn fn)
{
	for_each_target_task(
		kind, who, [](task_struct *t, void *arg) { (*static_cast<Fn *>(arg))(t); }, &fn);
}

} // namespace kernel
