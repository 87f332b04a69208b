// A device's own coherent memory, declared for it by its platform: allocations for the
// device come from there before the page allocator is asked.
#pragma once

#include <kernel/dma_addr.h>
#include <kernel/types.h>

namespace kernel {

struct device;

// True when dev's own memory served the request (*ret is then the buffer or null when it
// is full); false when the page allocator must be asked.
[[nodiscard]] bool dma_alloc_from_coherent(device *dev, size_t size, dma_addr_t *handle,
					   void **ret);
// True when vaddr (of 2^order pages) belonged to dev's own memory and went back to it.
[[nodiscard]] bool dma_release_from_coherent(device *dev, int order, void *vaddr);

} // namespace kernel
