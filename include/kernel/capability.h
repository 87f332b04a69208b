// Capability checks.
#pragma once

#include <kernel/task_state.h>

namespace kernel {

constexpr int CAP_SYSLOG = 34;

// Whether the task holds the capability in the initial user namespace; writes no audit record.
bool task_has_capability_noaudit(task_struct *task, int cap);

} // namespace kernel
