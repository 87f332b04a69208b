// What the three signal files share: walking threads and processes, a task's thread
// information and small credential helpers.
#pragma once

#include <asm/thread_flags.h>
#include <asm/thread_info.h>
#include <kernel/container_of.h>
#include <kernel/cred/cred.h>
#include <kernel/sched/ptrace.h>
#include <kernel/sched/sched.h>
#include <kernel/signal/signal.h>

namespace kernel {

// The thread information of a task: the running one's through gp (the boot task's record
// may not name its stack), any other's at the base of its kernel stack.
inline thread_info *
task_ti(task_struct *t)
{
	if (t == get_current() || !t->kernel_stack)
		return current_thread_info();
	return static_cast<thread_info *>(t->kernel_stack);
}

inline bool
task_signal_pending_flag(task_struct *t)
{
	return task_ti(t)->flags & thread_flag::sigpending;
}

inline bool
thread_list_usable(const signal_state *s)
{
	return s && s->thread_head.next && !list_empty(&s->thread_head);
}

inline u32
group_thread_count(task_struct *t)
{
	return thread_list_usable(t->signal) ? t->signal->nr_threads : 1;
}

// The next thread of t's group, wrapping round.
inline task_struct *
next_thread(task_struct *t)
{
	signal_state *s = t->signal;
	if (!thread_list_usable(s) || !t->group_thread_link.next)
		return t;
	list_link *n = t->group_thread_link.next;
	if (n == &s->thread_head)
		n = n->next;
	return container_of(n, task_struct, group_thread_link);
}

// Every thread of t's group, in list order (t alone when the group has no list yet).
template <typename F>
void
for_each_thread(task_struct *t, F fn)
{
	signal_state *s = t->signal;
	if (!thread_list_usable(s)) {
		fn(t);
		return;
	}
	list_link *pos = s->thread_head.next;
	while (pos != &s->thread_head) {
		list_link *next = pos->next;
		fn(container_of(pos, task_struct, group_thread_link));
		pos = next;
	}
}

// Every thread of t's group, starting with t.
template <typename F>
void
for_each_thread_from(task_struct *t, F fn)
{
	task_struct *cur = t;
	do {
		task_struct *next = next_thread(cur);
		fn(cur);
		cur = next;
	} while (cur != t);
}

// Every thread-group leader on the task list (the running one alone before there is one).
template <typename F>
void
for_each_process(F fn)
{
	list_link *head = &init_task.all_tasks_link;
	if (!head->next || list_empty(head)) {
		task_struct *cur = get_current();
		fn(cur->leader ? cur->leader : cur);
		return;
	}
	list_link *pos = head->next;
	while (pos != head) {
		list_link *next = pos->next;
		fn(container_of(pos, task_struct, all_tasks_link));
		pos = next;
	}
}

inline u32
cred_saved_uid(const cred *c)
{
	return c->saved_uid;
}

inline const cred *
task_real_cred(task_struct *t)
{
	return t->objective_cred ? t->objective_cred : current_cred();
}

inline bool
waitqueue_active_safe(const wait_queue_head *q)
{
	return q->task_list.next && waitqueue_active(q);
}

// A kernel-generated record carries the three header words and at most the largest kernel
// union member: only these 32 bytes are copied or cleared on the hot paths.
constexpr size_t SIGINFO_KERNEL_BYTES = 32;
inline void
siginfo_clear_header(siginfo *info)
{
	__builtin_memset(info, 0, SIGINFO_KERNEL_BYTES);
}

// Sends to the process that the number names in the caller's namespace.
int kill_process_nr(int sig, siginfo *info, int nr);
// Frees an entry and uncharges its user.
void sigqueue_free_entry(sigqueue *q);
// Empties a pending set, freeing its entries that are not preallocated.
void sigclear_and_free(sigpending *pending);

} // namespace kernel
