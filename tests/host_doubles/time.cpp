// The clock and the delay loop: time moves only when a test moves it, and a busy wait only
// adds up how long it would have waited. (The tick count is the environment's.)
#include "host_doubles.h"

#include <kernel/sched/sched_clock.h>
#include <kernel/time/delay.h>

namespace kernel {

u64 sched_clock() { return host_double::clock_ns; }
void __udelay(unsigned long usecs) { host_double::udelay_us += usecs; }

} // namespace kernel
