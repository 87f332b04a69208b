// The out-of-memory killer is not built yet.
// A subsystem not built yet has one strong stub file that says what absent means; the real
// subsystem replaces it in the build when it lands; no weak symbols outside linker-section
// symbols and architecture hooks.
//
// Absent means: the killer is disabled, so an allocation that would need it fails and a
// fault that ran out of memory kills nothing and the access is tried again.
#include <kernel/mm/oom.h>

namespace kernel {

bool oom_killer_disabled = true;

bool
oom_zones_lock_try(zonelist *, u32)
{
	return true;
}

void
oom_zones_unlock(zonelist *, u32)
{
}

void
oom_select_and_kill(zonelist *, u32, unsigned, const void *, bool)
{
}

void
oom_handle_fault_failure()
{
}

} // namespace kernel
