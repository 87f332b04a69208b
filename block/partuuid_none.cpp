// Partition UUIDs are not built yet: no partition table format that carries them is.
// A subsystem not built yet has one strong stub file that says what absent means; the real
// subsystem replaces it in the build when it lands; no weak symbols outside linker-section
// symbols and architecture hooks.
//
// Absent means: no partition has a UUID, so a "PARTUUID=" root names no device.
#include <kernel/block/genhd.h>

namespace kernel {

u32
block_partuuid_lookup(const char *, bool, int)
{
	return 0;
}

} // namespace kernel
