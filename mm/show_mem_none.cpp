// The memory information report of allocation failures is not built yet.
// A subsystem not built yet has one strong stub file that says what absent means; the real
// subsystem replaces it in the build when it lands; no weak symbols outside linker-section
// symbols and architecture hooks.
//
// Absent means: an allocation failure's warning ends with its own lines and the stack.
#include <kernel/mm/mm_init.h>

namespace kernel {

void
mem_info_show(unsigned)
{
}

} // namespace kernel
