// The die notifier chain, through which debuggers and crash tools take over a fatal
// exception, is not built yet.
// A subsystem not built yet has one strong stub file that says what absent means; the real
// subsystem replaces it in the build when it lands; no weak symbols outside linker-section
// symbols and architecture hooks.
//
// Absent means: nobody listens, so every exception takes its ordinary course.
#include "die_notifier.h"

namespace kernel {

int
die_notifier_notify(int, const char *, exception_frame *, long, int, int)
{
	return 0;
}

} // namespace kernel
