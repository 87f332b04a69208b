// Services of the scheduler core that the wait queues, completions and bit waits use,
// referenced weakly until the core's definitions are linked in. Without them there is only
// the boot context: a wake-up has nobody to wake and a sleep returns at once.
#pragma once

#include <kernel/sched_sleep.h>
#include <kernel/task_state.h>

namespace kernel {

[[gnu::weak]] void schedule();
[[gnu::weak]] void io_schedule();
[[gnu::weak]] long sched_io_wait_timeout(long timeout);
[[gnu::weak]] int task_try_wake(task_struct *p, unsigned int state, int wake_flags);

} // namespace kernel
