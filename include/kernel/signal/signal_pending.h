// Whether a task has a fatal signal queued, for waits and retry loops that must give up
// when the task is being killed. Provided by the signal services.
#pragma once

#include <kernel/sched/task_state.h>

namespace kernel {

[[nodiscard]] bool fatal_signal_pending(task_struct *task);
// Whether the task has any signal queued.
[[nodiscard]] bool signal_pending(task_struct *task);

} // namespace kernel
