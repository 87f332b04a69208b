// Task work: a lock-free stack of callbacks per task. Pushes and removals change the list by
// compare-and-swap; a run takes the whole list at once and reverses it, so entries run in
// the order they were queued. The exiting task's last run leaves a sentinel that refuses
// every later push.
#include <lib/atomic.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_work.h>
#include <asm/thread_info.h>
#include <asm/thread_flags.h>

namespace kernel {

namespace {

task_work exited_sentinel;

void
notify_resume_set(task_struct *task)
{
	auto *ti = static_cast<thread_info *>(task->kernel_stack);
	if (ti)
		__atomic_or_fetch(&ti->flags, thread_flag::notify_resume, __ATOMIC_SEQ_CST);
}

} // namespace

int
task_work_queue(task_struct *task, task_work *work, bool notify)
{
	task_work *head;
	do {
		head = __atomic_load_n(&task->task_work_list, __ATOMIC_ACQUIRE);
		if (head == &exited_sentinel)
			return -ESRCH;
		work->next = head;
	} while (cmpxchg(&task->task_work_list, head, work) != head);
	if (notify)
		notify_resume_set(task);
	return 0;
}

task_work *
task_work_remove(task_struct *task, void (*func)(task_work *))
{
	irq_guard guard;
	task_work **link = &task->task_work_list;
	for (task_work *work = *link; work && work != &exited_sentinel; work = *link) {
		if (work->func != func)
			link = &work->next;
		else if (cmpxchg(link, work, work->next) == work)
			return work;
	}
	return nullptr;
}

void
task_work_execute()
{
	task_struct *task = get_current();
	for (;;) {
		task_work *work;
		do {
			work = __atomic_load_n(&task->task_work_list, __ATOMIC_ACQUIRE);
			task_work *replacement = nullptr;
			if (!work && (task->task_flags & TF_EXITING))
				replacement = &exited_sentinel;
			if (cmpxchg(&task->task_work_list, work, replacement) == work)
				break;
		} while (true);
		if (!work || work == &exited_sentinel)
			return;
		task_work *ordered = nullptr;
		while (work) {
			task_work *next = work->next;
			work->next = ordered;
			ordered = work;
			work = next;
		}
		while (ordered) {
			task_work *next = ordered->next;
			ordered->func(ordered);
			ordered = next;
			(void)_cond_resched();
		}
	}
}

// The name the signal code's return to user mode calls.
void
task_work_run()
{
	task_work_execute();
}

} // namespace kernel
