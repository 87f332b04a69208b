// What the POSIX clock and timer files share: the descriptor clocks' entry, the timer record
// cache, and the timer set of the calling process.
#pragma once

#include <kernel/time/posix_timers.h>

namespace kernel {

// The clock type of file-descriptor clock ids ((~fd << 3) | 3).
extern const posix_clock_entry fd_clock_entry;

// Creates "posix_timers_cache"; 0 or -ENOMEM.
int posix_timer_cache_init();

// The timers of the calling process; with create, made when missing (null: no memory), else
// null when the process has none.
posix_timer_set *current_posix_timer_set(bool create);
// The CPU-time clocks' re-arm of a periodic timer whose signal was dequeued.
void cpu_timer_rearm(posix_timer *timer);
// Unlinks every CPU timer from a process's lists (its record is going away); the timers stay
// allocated until their owners delete them.
void cpu_timers_detach_process(process_timers *timers);

} // namespace kernel
