// The per-task fault counters are not built yet.
// A subsystem not built yet has one strong stub file that says what absent means; the real
// subsystem replaces it in the build when it lands; no weak symbols outside linker-section
// symbols and architecture hooks.
//
// Absent means: faults are handled but not counted, so every count reads 0.
#include <kernel/sched/sched.h>

namespace kernel {

void
task_fault_count(task_struct *, bool)
{
}

} // namespace kernel
