// The scheduler and the task records: one task runs, the test itself. A sleep returns when
// on_schedule (the other tasks) woke it; a sleep nobody can end fails the test.
#include "host_doubles.h"

#include <cstdlib>

#include <kernel/sched/cond_resched.h>
#include <kernel/sched/preempt.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/sched/task_ident.h>
#include <kernel/sched/task_state.h>
#include <kernel/signal/signal_pending.h>

namespace kernel {

// Booting: one task runs, as in the host tests.
int system_state;

task_struct *get_current() { return host_double::current; }
const char *task_comm(task_struct *) { return host_double::comm.c_str(); }
int __task_pid_nr_ns(task_struct *, pid_kind, pid_namespace *) { return host_double::pid; }

// The host has no thread records.
thread_info *current_thread_info() { return nullptr; }
thread_info *task_thread_info(task_struct *) { return nullptr; }

void set_current_state(long state) { host_double::task_state = state; }

void
schedule()
{
	if (host_double::task_state == TASK_RUNNING)
		return;
	if (!host_double::on_schedule)
		std::abort();	// nobody left to wake the sleeper
	auto run = std::move(host_double::on_schedule);
	host_double::on_schedule = nullptr;
	run();
}

int
wake_up_process(task_struct *task)
{
	host_double::woken_tasks.push_back(task);
	bool was_asleep = host_double::task_state != TASK_RUNNING;
	host_double::task_state = TASK_RUNNING;
	return was_asleep;
}

bool signal_pending(task_struct *) { return host_double::signal_is_pending; }
bool fatal_signal_pending(task_struct *) { return host_double::fatal_signal_is_pending; }

} // namespace kernel
