// Per-CPU threads: each registered description gets one parked thread per online processor
// (processor 0 only), which is unparked at once and then runs the description's function
// whenever its should-run test reports work.
//
// Locks: the list of descriptions and their slots are guarded by percpu_threads_lock.
#include <kernel/errno.h>
#include <kernel/locking/mutex.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/printk/bug.h>
#include <kernel/printk/panic.h>
#include <kernel/sched/completion.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/kthread.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/smpboot.h>
#include <kernel/signal/signal.h>
#include <lib/compiler.h>
#include <lib/err.h>
#include <uapi/sched_attr.h>

namespace kernel {

namespace {

// Keeps kernel threads running for registered descriptions and takes them down again. Registration
// creates the thread through percpu_thread_create, saves it in the description's store and unparks
// it; percpu_thread_main then loops, testing for stop, park, a due hook and work in that order.
// The status tells which hook is due: from STATUS_NONE setup runs, from STATUS_PARKED unpark runs,
// and both lead to STATUS_ACTIVE. Unregistering stops the thread, whose stop path runs cleanup and
// frees its data.
enum : int { STATUS_NONE = 0, STATUS_ACTIVE = 1, STATUS_PARKED = 2 };

struct percpu_thread_data {
	unsigned int cpu;
	int status;
	percpu_thread_desc *desc;
};

constexpr unsigned int ONLINE_CPUS = 1;

mutex percpu_threads_lock = MUTEX_INITIALIZER(percpu_threads_lock);
list_link percpu_threads = {&percpu_threads, &percpu_threads};

int
percpu_thread_main(void *arg)
{
	auto *td = static_cast<percpu_thread_data *>(arg);
	percpu_thread_desc *desc = td->desc;
	for (;;) {
		// The sleeping state is set before the tests, so a wake-up that comes between a test and
		// schedule() makes the task runnable again and is not lost.
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			set_current_state(TASK_RUNNING);
			if (desc->cleanup)
				desc->cleanup(td->cpu, td->cpu == 0);
			kfree(td);
			return 0;
		}
		if (kthread_park_requested()) {
			set_current_state(TASK_RUNNING);
			// A thread parked before its first setup stays at STATUS_NONE, so setup and not unpark
			// runs when it resumes.
			if (desc->park && td->status == STATUS_ACTIVE) {
				desc->park(td->cpu);
				td->status = STATUS_PARKED;
			}
			kthread_park_current();
			continue;
		}
		if (td->cpu != 0)
			panic("per-CPU thread %s runs on processor 0, not %u", get_current()->comm,
				td->cpu);
		if (td->status == STATUS_NONE) {
			if (desc->setup)
				desc->setup(td->cpu);
			td->status = STATUS_ACTIVE;
		} else if (td->status == STATUS_PARKED) {
			if (desc->unpark)
				desc->unpark(td->cpu);
			td->status = STATUS_ACTIVE;
		}
		if (!desc->should_run(td->cpu)) {
			schedule();
		} else {
			set_current_state(TASK_RUNNING);
			desc->thread_fn(td->cpu);
		}
	}
}

int
percpu_thread_create(percpu_thread_desc *desc, unsigned int cpu)
{
	auto *td = static_cast<percpu_thread_data *>(kzalloc(sizeof(percpu_thread_data),
		GFP_KERNEL));
	if (!td)
		return -ENOMEM;
	td->cpu = cpu;
	td->desc = desc;
	task_struct *task = kthread_create_on_processor(percpu_thread_main, td, cpu,
		desc->thread_comm);
	if (IS_ERR(task)) {
		// No thread took over td, so it is freed here; a started thread frees it in its stop path.
		kfree(td);
		return static_cast<int>(PTR_ERR(task));
	}
	// This reference keeps the task_struct valid after the thread has exited, until
	// percpu_threads_destroy drops it.
	get_task_struct(task);
	*desc->store = task;
	if (desc->create)
		desc->create(cpu);
	return 0;
}

__init void
percpu_threads_destroy(percpu_thread_desc *desc)
{
	task_struct *task = *desc->store;
	if (!task)
		return;
	(void)kthread_stop(task);
	put_task_struct(task);
	*desc->store = nullptr;
}

} // namespace

__init int
smpboot_register_percpu_thread(percpu_thread_desc *desc)
{
	mutex_guard guard(&percpu_threads_lock);
	for (unsigned int cpu = 0; cpu < ONLINE_CPUS; cpu++) {
		// A slot that is already filled keeps its thread, which is then only unparked.
		if (!*desc->store) {
			int err = percpu_thread_create(desc, cpu);
			if (err) {
				percpu_threads_destroy(desc);
				return err;
			}
		}
		if (desc->pre_unpark)
			desc->pre_unpark(cpu);
		kthread_unpark_task(*desc->store);
	}
	list_add(&desc->list, &percpu_threads);
	return 0;
}

void
smpboot_unregister_percpu_thread(percpu_thread_desc *desc)
{
	mutex_lock(&percpu_threads_lock);
	list_del(&desc->list);
	percpu_threads_destroy(desc);
	mutex_unlock(&percpu_threads_lock);
}

} // namespace kernel
