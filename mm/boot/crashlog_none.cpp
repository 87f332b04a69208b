// The crash log kept across reboots is not built yet.
// A subsystem not built yet has one strong stub file that says what absent means; the real
// subsystem replaces it in the build when it lands; no weak symbols outside linker-section
// symbols and architecture hooks.
//
// Absent means: no block is set aside, and every page goes to the allocators.
#include <kernel/mm/crashlog.h>

namespace kernel {

void
crashlog_reserve_memblock(phys_addr_t, phys_addr_t)
{
}

void
crashlog_reserve_bootmem(bootmem_node_map *)
{
}

} // namespace kernel
