// Tasks as the library sees them: only the current one, as an opaque record.
#pragma once

namespace kernel {

struct task_struct;

task_struct *get_current();

} // namespace kernel
