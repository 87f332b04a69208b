// The out-of-memory killer: when reclaim cannot help an allocation, it picks a task whose
// exit frees the most memory and kills it.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct notifier_block;
struct task_struct;
struct zonelist;

// While true the killer kills nothing and the allocations that would need it fail.
extern bool oom_killer_disabled;

// The "vm" switches: panic instead of killing (0-2), kill the allocating task instead of
// scanning, list every killable task in the report (default 1).
extern int sysctl_panic_on_oom;
extern int sysctl_oom_kill_allocating_task;
extern int sysctl_oom_dump_tasks;

// Claims the zones of a zonelist for one kill at a time: false when another kill runs.
[[nodiscard]] bool oom_zones_lock_try(zonelist *zl, u32 gfp_mask);
void oom_zones_unlock(zonelist *zl, u32 gfp_mask);
// Picks a victim for an allocation of 2^order pages that failed and kills it; forced (the
// SysRq key) it kills even while an earlier victim is still exiting. May sleep.
void oom_select_and_kill(zonelist *zl, u32 gfp_mask, unsigned order, const void *nodemask,
			 bool force);
// A page fault that ran out of memory: kills a task unless another kill is under way.
void oom_handle_fault_failure();

// Callbacks run before each kill with a pointer to an unsigned long count of pages they
// freed; a non-zero count spares the kill. 0 or a negative error; may sleep.
[[nodiscard]] int register_oom_notifier(notifier_block *nb);
[[nodiscard]] int unregister_oom_notifier(notifier_block *nb);

// All RAM pages and all swap slots: the scale of the badness score.
[[nodiscard]] unsigned long oom_total_pages();
// The badness of task's group over total pages: 0 for tasks the killer never takes, else at
// least 1. Interrupts off or on; takes the task-list lock itself.
[[nodiscard]] unsigned long oom_task_badness(task_struct *task, unsigned long total);
// Points scaled to thousandths of total (the "oom_score" file and the kill message), at most
// 1000, computed in 64 bits so that the largest points do not wrap.
[[nodiscard]] unsigned oom_points_scaled(unsigned long points, unsigned long total);

} // namespace kernel
