// Host stand-in for the preemption count: the host doubles keep it in a variable.
#pragma once

#include <kernel/types.h>

namespace kernel {

u32 preempt_count();
void preempt_count_set(u32 count);

} // namespace kernel
