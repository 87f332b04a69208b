// Services of the process subsystem that kernel threads and work queues use: task creation
// and references, exit, the scheduler and the signal code.
#pragma once

#include <kernel/completion.h>
#include <kernel/cond_resched.h>
#include <kernel/exit.h>
#include <kernel/fork.h>
#include <kernel/sched.h>
#include <kernel/sched_core.h>
#include <kernel/sched_policy.h>
#include <kernel/sched_sleep.h>
#include <kernel/signal.h>
#include <uapi/sched_attr.h>
