// The scheduler clock: nanoseconds since boot with the resolution of one tick. It reads 0
// until the tick runs, so records logged early in start-up carry time stamp 0.
#pragma once

#include <kernel/types.h>

namespace kernel {

u64 sched_clock();

} // namespace kernel
