// The headers of the other subsystems that the interrupt core calls.
#pragma once

#include <kernel/async.h>
#include <kernel/jiffies.h>
#include <kernel/module_ref.h>
#include <kernel/mutex.h>
#include <kernel/printk.h>
#include <kernel/random.h>
#include <kernel/sched.h>
#include <kernel/timer.h>
#include <kernel/types.h>
#include <kernel/wait.h>
