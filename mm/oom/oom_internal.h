// What the killer's files share: the scan verdicts, the walk over a group's threads and the
// report printed before a kill. Every function here expects the task list held (interrupts
// off).
#pragma once

#include <kernel/types.h>

namespace kernel {

struct task_struct;

// What the scan does with a thread.
enum class oom_scan : u8 {
	score,		// a candidate: compute its badness
	skip,		// never a victim
	abort,		// an earlier victim is still dying: kill nothing
	select,		// the task asked to go first
};

[[nodiscard]] oom_scan oom_scan_task(task_struct *task, bool force);
// The first thread of task's group, starting at task, that still has an address space.
[[nodiscard]] task_struct *oom_thread_with_mm(task_struct *task);
// Kernel threads and process 1 are never killed.
[[nodiscard]] bool oom_unkillable(const task_struct *task);

// The header, stack, memory report and (when enabled) the task table of every kill.
void oom_report_header(u32 gfp_mask, unsigned order);

} // namespace kernel
