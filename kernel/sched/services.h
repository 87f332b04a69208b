// Services of other subsystems that the scheduler calls. All but the module list are linked
// into every image now; the module list is referenced weakly and tested for null.
#pragma once

#include <kernel/blkdev.h>
#include <kernel/capability.h>
#include <kernel/fork.h>
#include <kernel/pid_link.h>
#include <kernel/sched.h>
#include <kernel/task_ident.h>
#include <kernel/task_state.h>
#include <kernel/timer.h>
#include <kernel/types.h>
#include <kernel/workqueue.h>

#include "sched.h"

namespace kernel {

// Without the module loader the atomic-schedule report lists no modules.
[[gnu::weak]] void modules_list_print();

} // namespace kernel
