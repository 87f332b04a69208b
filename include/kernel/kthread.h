// Kernel threads: a function run in a thread of its own, started by name. Provided by the
// process services.
#pragma once

#include <kernel/task_state.h>

namespace kernel {

// Starts a kernel thread named name (shown as the task's command) that runs threadfn(data)
// and ends when it returns. The new task, or an error pointer (-ENOMEM, -EINTR) when no
// thread could be made; threadfn has not run then. May sleep.
[[nodiscard]] task_struct *kthread_run(int (*threadfn)(void *data), void *data, const char *name);

} // namespace kernel
