// The headers of the other subsystems that the interrupt core calls.
#pragma once

#include <kernel/async.h>
#include <kernel/locking/mutex.h>
#include <kernel/module/module_ref.h>
#include <kernel/printk/printk.h>
#include <kernel/random.h>
#include <kernel/sched/sched.h>
#include <kernel/sched/wait.h>
#include <kernel/time/jiffies.h>
#include <kernel/time/timer.h>
#include <kernel/types.h>
