// What RCU and SRCU use of the scheduler and the work queues: a voluntary reschedule,
// sleeping on a completion, and the power-efficient system queue that runs SRCU's work.
#pragma once

#include <kernel/sched/completion.h>
#include <kernel/sched/cond_resched.h>
#include <kernel/work_queue.h>
