// Services of other subsystems that the scheduler's task dump uses, referenced weakly until
// their owners are linked in.
#pragma once

#include <kernel/task_state.h>
#include <kernel/types.h>

namespace kernel {

// The work-queue worker line of the task dump; without it the line is left out.
[[gnu::weak]] void worker_print_info(const char *log_lvl, task_struct *task);

} // namespace kernel
