// Kernel threads: tasks without a user address space that run one kernel function. Every one
// is forked by the daemon "kthreadd" (process 2) on request, so that it starts from the
// daemon's clean context; the creator gets it back asleep, names it and wakes it. Stop and
// park requests travel through a small record on the thread's own stack. On top sit kthread
// workers (one thread running queued items in order).
#pragma once

#include <kernel/sched/completion.h>
#include <kernel/sched/task_state.h>
#include <kernel/types.h>
#include <lib/list.h>

namespace kernel {

// The record on a kernel thread's own stack for its whole life; the task's vfork_completion
// points at exited, which is how the record is found from the task.
struct kthread {
	u32 flags;		// KTHREAD_* bits
	u32 cpu;		// for per-CPU threads
	void *data;		// the argument given at creation
	completion parked;	// completed when the thread has parked
	completion exited;	// completed by the exit path when the thread ends
};

enum : u32 {
	KTHREAD_IS_PER_CPU = 0,
	KTHREAD_SHOULD_STOP = 1,
	KTHREAD_SHOULD_PARK = 2,
	KTHREAD_IS_PARKED = 3,
};

// The new thread, asleep (uninterruptibly) until wake_up_process, named from namefmt
// (truncated to 15 characters); or an error pointer: -ENOMEM, -EINTR when the creator was
// killed while waiting, or the fork's error. Process context; sleeps.
[[nodiscard]] task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data,
	int node, const char *namefmt, ...) __attribute__((format(printf, 4, 5)));
// The same, named with cpu as the format's argument, marked per-CPU and left parked.
[[nodiscard]] task_struct *kthread_create_on_processor(int (*threadfn)(void *data), void *data,
	unsigned int cpu, const char *namefmt);
// Creates a thread named name (taken as it is, not as a format) and wakes it: the task or an
// error pointer as kthread_create_on_node. May sleep.
[[nodiscard]] task_struct *kthread_run(int (*threadfn)(void *data), void *data, const char *name);

// The current thread's stop request (false for a task that is not a kernel thread).
bool kthread_should_stop();
// The same; clears *was_frozen when given (nothing is ever frozen here).
bool kthread_freezable_should_stop(bool *was_frozen);
// The current thread's park request.
bool kthread_park_requested();
// Asks task to stop, wakes it (unparking it first) and waits until it has exited: its exit
// code (-EINTR when it was stopped before its function ran). Sleeps.
[[nodiscard]] int kthread_stop(task_struct *task);
// Asks task to park and, unless it is the caller, waits until it has: 0, or -ENOSYS when
// task is not a live kernel thread. Sleeps.
[[nodiscard]] int kthread_park_task(task_struct *task);
// Withdraws the park request and wakes task when it has parked.
void kthread_unpark_task(task_struct *task);
// Parks the current thread for as long as a park request stands.
void kthread_park_current();
// Keeps task on cpu: user space may no longer change its affinity.
void kthread_bind(task_struct *task, unsigned int cpu);
// The data given at creation; kthread_probe_data tolerates a task that is not a kernel
// thread or whose record cannot be read (null then).
void *kthread_get_data(task_struct *task);
void *kthread_probe_data(task_struct *task);
// The memory node fork should allocate a new task on: -1, no preference.
int task_fork_node(task_struct *task);

// The body of process 2: forks the threads asked for. Started once by the start-up code
// through kthread_fork.
int kthreadd_main(void *unused);
// The daemon's task (null until kthreadd_main runs).
extern task_struct *kthreadd_task;

// Kthread workers: one thread running queued items one at a time, in order.
struct kthread_work;
using kthread_work_func_t = void (*)(kthread_work *work);

struct kthread_worker {
	list_link work_list;		// pending items; interrupts off around every change
	task_struct *task;		// none until kthread_worker_fn runs
	kthread_work *current_work;	// the item being run, or none
};

struct kthread_work {
	list_link node;			// empty while not queued
	kthread_work_func_t func;
	kthread_worker *worker;		// the worker it was last queued on
};

void __init_kthread_worker(kthread_worker *worker, const char *name, void *key);
inline void init_kthread_worker(kthread_worker *worker) { __init_kthread_worker(worker, nullptr, nullptr); }

inline void
init_kthread_work(kthread_work *work, kthread_work_func_t func)
{
	list_init(&work->node);
	work->func = func;
	work->worker = nullptr;
}

// Thread function: runs the worker's items until the thread is asked to stop (returns 0).
int kthread_worker_fn(void *worker);
// 1 when queued, 0 when the item was pending already (it is not moved). Any context.
int queue_kthread_work(kthread_worker *worker, kthread_work *work);
// Waits until the item's last queued run has finished; returns at once when it is neither
// pending nor running. Sleeps.
void flush_kthread_work(kthread_work *work);
// Waits until everything queued on the worker so far has run. Sleeps.
void flush_kthread_worker(kthread_worker *worker);

} // namespace kernel
