// Services of neighbouring code that the process-attribute calls reach and that are not in
// the image yet, referenced weakly; each caller tests for null and says what it does without.
#pragma once

#include <kernel/task_state.h>
#include <kernel/types.h>

namespace kernel {

// The file layer's ceiling of open files ("nr_open"); without files the default ceiling.
[[gnu::weak]] extern u32 sysctl_nr_open;
// The process CPU-time timer of RLIMIT_CPU; without it the limit is only stored.
[[gnu::weak]] void update_rlimit_cpu(task_struct *task, unsigned long seconds);

} // namespace kernel
