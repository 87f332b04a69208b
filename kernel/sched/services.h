// The headers of the other subsystems that the scheduler calls.
#pragma once

#include <kernel/block/blkdev.h>
#include <kernel/cred/capability.h>
#include <kernel/module/module.h>
#include <kernel/sched/fork.h>
#include <kernel/sched/pid_link.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/task_ident.h>
#include <kernel/sched/task_state.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
#include <kernel/workqueue.h>

#include "sched.h"
