// Reseeding the pseudo-random generators from the random pool is not built yet.
// A subsystem not built yet has one strong stub file that says what absent means; the real
// subsystem replaces it in the build when it lands; no weak symbols outside linker-section
// symbols and architecture hooks.
//
// Absent means: the generators keep the seeds they were started with when the pool becomes
// ready.
#include <lib/prandom.h>

namespace kernel {

void
prandom_reseed_from_pool()
{
}

} // namespace kernel
