// The test program's own process: children started with the output flushed and waited
// for, sleeps and the clock.
#pragma once

namespace usr {

// fork with the buffered output written first, so that the child does not print the
// parent's lines again: the child's pid, 0 in the child, or a negative error.
long fork_child();
// Waits for child: its exit code, or -1 when it was killed or could not be waited for.
long wait_status(long child);
// Sleeps for ms milliseconds of the board's time.
void sleep_ms(long ms);
// The board's monotonic clock in milliseconds.
long monotonic_ms();

} // namespace usr
