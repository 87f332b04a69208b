// The hrtimer queues as the hrtimer files and their tests share them: which set of queues new
// timers bind to, and the low-resolution expiry of one queue up to a given time.
#pragma once

#include <kernel/time/hrtimer.h>

namespace kernel {

// The queues hrtimer_init binds timers to (the one processor's).
extern hrtimer_cpu_queues *hrtimer_queues_current;

// Points every queue at q, empties them, resolution one tick, nothing programmed.
void hrtimer_cpu_queues_init(hrtimer_cpu_queues *q);
// The queue index of a clock id: 0 realtime -> 1, 7 boot -> 2, 11 TAI -> 3, else 0.
[[nodiscard]] int hrtimer_clockid_to_index(s32 clock_id);
// Runs, earliest first, every timer of base whose hard expiry is before now. Interrupts
// must be disabled.
void hrtimer_run_queue_before(hrtimer_clock_queue *base, ktime_t now);

// One pass of the high-resolution interrupt at monotonic time now: runs every timer whose
// soft expiry passed, queue by queue; returns the earliest remaining hard expiry on the
// monotonic clock (KTIME_MAX when none). Interrupts must be disabled.
ktime_t hrtimer_expire_pass(hrtimer_cpu_queues *q, ktime_t now);

} // namespace kernel
