// What the resource-tree files share among themselves: node allocation and the inner,
// unchecked tree steps.
#pragma once

#include <kernel/device/ioport.h>
#include <kernel/sched/wait.h>

namespace kernel {

// A zeroed node; before the object allocator is up it comes from boot memory. Null when
// memory is short.
resource *resource_alloc();
// Boot-memory nodes go to the reuse list instead of the allocator.
void resource_free(resource *node);

// Unlinks node from its parent's child list: 0, or -EINVAL when it is not there.
int resource_unlink(resource *node);

// Whether outer wholly contains inner, with the same type and both assigned.
bool resource_contains(const resource *outer, const resource *inner);

// Sleepers on a multiplexed busy region.
extern wait_queue_head resource_muxed_waitq;

// The exclusivity switch of "iomem=": strict when true.
extern bool iomem_strict;

} // namespace kernel
