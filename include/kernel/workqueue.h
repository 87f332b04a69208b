// Work queues as the kernel log sees them.
#pragma once

#include <kernel/task_state.h>

namespace kernel {

// Prints the work-queue worker description of task after log_lvl when it is a worker.
void worker_print_info(const char *log_lvl, task_struct *task);

} // namespace kernel
