// Timer files: timers read through a file descriptor.
#pragma once

namespace kernel {

// Tells the timer files that the wall clock was set, so that those cancelled by a clock
// change wake their readers.
void timerfd_clock_set_notice();

} // namespace kernel
