// The headers of the other subsystems that the scheduler calls.
#pragma once

#include <kernel/blkdev.h>
#include <kernel/capability.h>
#include <kernel/fork.h>
#include <kernel/module.h>
#include <kernel/pid_link.h>
#include <kernel/sched.h>
#include <kernel/task_ident.h>
#include <kernel/task_state.h>
#include <kernel/timer.h>
#include <kernel/types.h>
#include <kernel/workqueue.h>

#include "sched.h"
