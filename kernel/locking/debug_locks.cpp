// Turning the lock checks off once their reports can no longer be trusted: after an oops or
// a panic the dying path may hold or skip locks against every rule.
#include <kernel/locking/debug_locks.h>

namespace kernel {

int
debug_locks_off()
{
	if (!debug_locks)
		return 0;
	debug_locks = false;
	return 1;
}

} // namespace kernel
