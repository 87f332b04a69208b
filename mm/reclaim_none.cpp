// Page reclaim is not built yet.
// A subsystem not built yet has one strong stub file that says what absent means; the real
// subsystem replaces it in the build when it lands; no weak symbols outside linker-section
// symbols and architecture hooks.
//
// Absent means: nothing frees pages on demand, so neither the reclaim thread nor direct
// reclaim makes progress, no zone was ever scanned and given up on, and no working set is
// tracked.
#include <kernel/mm/swap.h>

namespace kernel {

void
kswapd_wake(zone *, unsigned, int)
{
}

unsigned long
reclaim_direct(zonelist *, unsigned, u32, const void *)
{
	return 0;
}

bool
zone_still_reclaimable(zone *)
{
	return true;
}

void
workingset_activate_note(page *)
{
}

} // namespace kernel
