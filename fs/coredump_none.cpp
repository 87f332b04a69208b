// Core dumps are not built yet. A subsystem not built yet has one strong stub file that says
// what absent means; the real subsystem replaces it in the build when it lands. No
// weak symbols outside linker-section symbols and architecture hooks.
//
// Without them a dumping signal only terminates, and there is no pattern to name a core by.
#include <kernel/fs/coredump.h>

namespace kernel {

void
do_coredump(const siginfo *)
{
}

const char *
core_dump_pattern()
{
	return nullptr;
}

} // namespace kernel
