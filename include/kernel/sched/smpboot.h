// Per-CPU threads: one kernel thread per online processor (only processor 0 here) running a
// description's function whenever its should-run test says there is work, parked and
// unparked with the processor. ksoftirqd is one of them.
#pragma once

#include <kernel/sched/task_state.h>
#include <lib/list.h>

namespace kernel {

// Supplied by the user. should_run and thread_fn are required, every other callback may be
// null.
struct percpu_thread_desc {
	task_struct **store;			// the slot that holds the thread
	list_link list;
	int (*should_run)(unsigned int cpu);	// non-zero when there is work
	void (*thread_fn)(unsigned int cpu);
	void (*create)(unsigned int cpu);
	void (*setup)(unsigned int cpu);
	void (*cleanup)(unsigned int cpu, bool online);
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	void (*pre_unpark)(unsigned int cpu);
	bool selfparking;
	const char *thread_comm;		// name format with the processor as argument
};

// Creates and starts the description's threads: 0 or a negative error (the threads made so
// far are destroyed then). Sleeps.
[[nodiscard]] int smpboot_register_percpu_thread(percpu_thread_desc *desc);
// Stops the description's threads and forgets it. Sleeps.
void smpboot_unregister_percpu_thread(percpu_thread_desc *desc);

} // namespace kernel
