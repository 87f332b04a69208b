// Services of the process subsystem that kernel threads and work queues use: task creation
// and references, exit, the scheduler and the signal code.
#pragma once

#include <kernel/sched/completion.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/sched/exit.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/sched_core.h>
#include <kernel/sched/sched_policy.h>
#include <kernel/sched/sched_sleep.h>
#include <kernel/signal/signal.h>
#include <uapi/sched_attr.h>
