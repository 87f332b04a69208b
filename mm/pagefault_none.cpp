// Page-fault disabling is not built yet. A subsystem not built yet has one strong stub file
// that says what absent means; the real subsystem replaces it in the build when it lands; no
// weak symbols outside linker-section symbols and architecture hooks.
//
// Absent means: faults are never disabled, so the sections the two calls bracket run with
// faults served like any other kernel code.
#include <kernel/mm/pagefault.h>

namespace kernel {

void
pagefault_disable()
{
}

void
pagefault_enable()
{
}

} // namespace kernel
