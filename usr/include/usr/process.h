// The test program's own process: children started with the output flushed, and sleeps.
#pragma once

namespace usr {

// fork with the buffered output written first, so that the child does not print the
// parent's lines again: the child's pid, 0 in the child, or a negative error.
long fork_child();
// Sleeps for ms milliseconds of the board's time.
void sleep_ms(long ms);

} // namespace usr
