// The out-of-memory killer: when reclaim cannot help an allocation, it picks a task whose
// exit frees the most memory and kills it.
#pragma once

#include <kernel/types.h>

namespace kernel {

struct zonelist;

// While true the killer kills nothing and the allocations that would need it fail.
extern bool oom_killer_disabled;

// Claims the zones of a zonelist for one kill at a time: false when another kill runs.
[[nodiscard]] bool oom_zones_lock_try(zonelist *zl, u32 gfp_mask);
void oom_zones_unlock(zonelist *zl, u32 gfp_mask);
// Picks a victim for an allocation of 2^order pages that failed and kills it.
void oom_select_and_kill(zonelist *zl, u32 gfp_mask, unsigned order, const void *nodemask,
			 bool force);
// A page fault that ran out of memory: kills a task, or the faulting one.
void oom_handle_fault_failure();

} // namespace kernel
