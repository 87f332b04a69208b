// What the core-dump files share: the start and end of the wait for the other threads.
#pragma once

#include <kernel/fs/coredump.h>

namespace kernel {

// Marks the current address space as being dumped and stops its other users: 0 once all
// of them have checked in, -EBUSY when a dump of the space runs already, -EAGAIN when the
// group is exiting. Sleeps.
[[nodiscard]] int core_wait_start(core_state *state, int signr);
// Ends the dump: the core-dumped bit in the group's exit code when dumped (and the task
// was not killed meanwhile), the group marked as exiting, the stopped threads let go.
void core_wait_finish(core_state *state, bool dumped);

} // namespace kernel
