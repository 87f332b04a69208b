// A voluntary preemption point.
#pragma once

namespace kernel {

// Gives the processor up when a reschedule is pending; returns 1 when it did.
int _cond_resched();

} // namespace kernel
