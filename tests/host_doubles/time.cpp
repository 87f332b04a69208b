// The tick count, the clock and the delay loop: time moves only when a test moves it, and
// a busy wait only adds up how long it would have waited.
#include "host_doubles.h"

#include <kernel/sched/sched_clock.h>
#include <kernel/time/delay.h>
#include <kernel/time/jiffies.h>

namespace kernel {

volatile unsigned long jiffies;

u64 sched_clock() { return host_double::clock_ns; }
void __udelay(unsigned long usecs) { host_double::udelay_us += usecs; }

} // namespace kernel
