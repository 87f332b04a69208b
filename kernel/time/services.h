// Services of other subsystems that the time keeping, the clock layers and the tick call:
// the tick's per-task work, the hrtimers, the load average, module references and the
// registry mutexes, through their headers.
#pragma once

#include <kernel/hrtimer.h>
#include <kernel/module_ref.h>
#include <kernel/mutex.h>
#include <kernel/sched_core.h>
#include <kernel/timer.h>
#include <kernel/types.h>
