// Host stand-in for the running task: the host doubles name it.
#pragma once

namespace kernel {

struct task_struct;

task_struct *get_current();

} // namespace kernel
