// What the POSIX clock and timer files share: the descriptor clocks' entry, the timer record
// cache, and the timer set of the calling process.
#pragma once

#include <kernel/posix_timers.h>

namespace kernel {

// The clock type of file-descriptor clock ids ((~fd << 3) | 3).
extern const posix_clock_entry fd_clock_entry;

// Creates "posix_timers_cache"; 0 or -ENOMEM.
int posix_timer_cache_init();

// The timers of the calling process.
posix_timer_set *current_posix_timer_set();

} // namespace kernel
