// What the tick's files share: the tick times under jiffies_guard and the per-tick work for
// an interrupted frame.
#pragma once

#include <kernel/time/ktime.h>

namespace kernel {

struct exception_frame;

// Expiry of the next periodic tick, and how far the emulated tick has advanced jiffies (0
// until the emulation starts). Guarded by jiffies_guard.
extern ktime_t next_tick_time;
extern ktime_t last_jiffies_time;

// The emulated tick's advance: jiffies_64 by the whole ticks from last_jiffies_time to now,
// the remainder kept for the next call. Interrupts disabled.
void jiffies_catch_up(ktime_t now);

// The interrupted task's per-tick work; frame is the interrupted register frame.
void tick_process_work_for_frame(const exception_frame *frame);

} // namespace kernel
