// Services of other subsystems that the time keeping, the clock layers and the tick call:
// the tick's per-task work, the hrtimers, the load average, module references and the
// registry mutexes, through their headers.
#pragma once

#include <kernel/locking/mutex.h>
#include <kernel/module/module_ref.h>
#include <kernel/sched/sched_core.h>
#include <kernel/time/hrtimer.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
