// The polling of disks for media events is not built yet. A subsystem not built yet has one
// strong stub file that says what absent means; the real subsystem replaces it in the build
// when it lands. No weak symbols outside linker-section symbols and architecture hooks.
//
// Without it no disk reports a changed medium or an eject request.
#include <kernel/block/genhd.h>

namespace kernel {

unsigned
disk_events_clear(gendisk *, unsigned)
{
	return 0;
}

} // namespace kernel
