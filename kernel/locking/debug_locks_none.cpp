// Lock debugging is not built yet. A subsystem not built yet has one strong stub file that
// says what absent means; the real subsystem replaces it in the build when it lands; no
// weak symbols outside linker-section symbols and architecture hooks.
//
// Absent means: lock debugging is never on, so there is nothing to turn off.
#include <kernel/locking/debug_locks.h>

namespace kernel {

int
debug_locks_off()
{
	return 0;
}

} // namespace kernel
