// Services of other subsystems that the scheduler calls while they may not be linked yet.
// Each is referenced weakly and tested for null; the callers say what happens without it.
#pragma once

#include <kernel/pid_link.h>
#include <kernel/sched.h>
#include <kernel/task_state.h>
#include <kernel/types.h>

#include "sched.h"

namespace kernel {

struct pid_namespace;

// Work-queue concurrency management: without the work-queue code no task is a worker.
[[gnu::weak]] task_struct *worker_sleeping(task_struct *task, int cpu);
[[gnu::weak]] void worker_waking_up(task_struct *task, int cpu);

// The reference held for running a dead task; without the task cache nothing frees tasks.
[[gnu::weak]] void put_task_struct(task_struct *task);

// CAP_SYS_NICE for task_can_nice; without capabilities only the resource limit decides.
[[gnu::weak]] bool capable(int cap);

// Names for the atomic-schedule report; without them the report shows "?" and pid 0.
[[gnu::weak]] const char *task_comm(task_struct *task);
[[gnu::weak]] int __task_pid_nr_ns(task_struct *task, pid_kind kind, pid_namespace *ns);
[[gnu::weak]] void modules_list_print();

// The jiffies sleep of sched_io_wait_timeout.
[[gnu::weak]] long schedule_timeout(long timeout);

} // namespace kernel
