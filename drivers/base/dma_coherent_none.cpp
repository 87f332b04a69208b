// Per-device coherent memory is not built yet. A subsystem not built yet has one strong stub
// file that says what absent means; the real subsystem replaces it in the build when it
// lands; no weak symbols outside linker-section symbols and architecture hooks.
//
// Absent means: no device has memory of its own, so every request goes to the page
// allocator.
#include <kernel/device/dma_coherent.h>

namespace kernel {

bool
dma_alloc_from_coherent(device *, size_t, dma_addr_t *, void **)
{
	return false;
}

bool
dma_release_from_coherent(device *, int, void *)
{
	return false;
}

} // namespace kernel
