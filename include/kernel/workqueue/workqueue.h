// Work-queue workers as the scheduler and the kernel log see them. Tasks that carry
// TF_WQ_WORKER are kworker threads: the scheduler tells the work-queue code when one of
// them blocks or wakes, so that a pool keeps exactly one worker running its items.
#pragma once

#include <kernel/sched/task_state.h>

namespace kernel {

// task (a worker) is about to block: the idle worker that should take over, or null. Called
// by the scheduler with interrupts disabled; touches only the pool's running count and idle
// list.
task_struct *worker_sleeping(task_struct *task, int cpu);
// task (a worker) was woken: it counts as running again. Interrupts disabled.
void worker_waking_up(task_struct *task, int cpu);

// Prints the work-queue worker description of task after log_lvl when it is a worker.
void worker_print_info(const char *log_lvl, task_struct *task);
// Whether the current task is a worker serving as a queue's rescuer.
bool current_is_rescuer();
// When the current task is a worker: formats at most 24 bytes into its description, which
// worker_print_info shows with the function it runs.
void worker_set_desc(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace kernel
