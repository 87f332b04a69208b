// Services of the signal code that other parts of the kernel provide, some of them not built
// yet: referenced weakly, each caller tests for null and says what happens without it.
#pragma once

#include <kernel/pid_link.h>
#include <kernel/sched.h>
#include <kernel/types.h>
#include <kernel/wait.h>

namespace kernel {

struct pid_namespace;
struct pid;

// The scheduler. Without wake_up_state a sleeping target cannot be woken: it sees the
// signal when it next runs. Without schedule nothing can sleep, so waits end at once.
[[gnu::weak]] int wake_up_state(task_struct *task, unsigned int state);
[[gnu::weak]] void schedule();
[[gnu::weak]] void set_current_state(long state);
// Wait queues; without them nobody waits on a signal file or for a child.
[[gnu::weak]] void __wake_up(wait_queue_head *q, unsigned int mode, int nr_exclusive, void *key);

// Process identifiers: without the pid hash, tasks are found by walking the task list.
[[gnu::weak]] pid *find_vpid(int nr);
[[gnu::weak]] task_struct *pid_task(pid *p, pid_kind kind);
[[gnu::weak]] int __task_pid_nr_ns(task_struct *task, pid_kind kind, pid_namespace *ns);

// Exit: the group exit and the orphaned-group rule. Without the exit code a fatal signal
// cannot end a task: it is reported and the task runs on.
[[gnu::weak]] void do_group_exit(int code);
[[gnu::weak]] bool current_pgrp_orphaned();

// Core dumps need files; without them a dumping signal only terminates.
[[gnu::weak]] void do_coredump(const siginfo *info);

// Task work queued on the current task (run before delivery); without it there is none.
[[gnu::weak]] void task_work_run();

} // namespace kernel
