// The scheduler clock: nanoseconds since boot with the resolution of one tick, counted in 64
// bits so that it keeps going across every wrap of the 32-bit jiffies. It reads 0 until the
// tick runs, so records logged early in start-up carry time stamp 0.
#pragma once

#include <kernel/types.h>

namespace kernel {

u64 sched_clock();
// The same clock under the names of callers that ask per processor or locally.
u64 cpu_clock(int cpu);
u64 local_clock();
// Marks the clock running for the run queue (once, after the timers run).
void sched_clock_start();

} // namespace kernel
