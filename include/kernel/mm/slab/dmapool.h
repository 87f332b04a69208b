// DMA pools: many small blocks of one size carved from a device's coherent pages, none of
// them crossing a chosen power-of-two boundary. Blocks may be taken with atomic flags and
// returned from interrupt context.
#pragma once

#include <kernel/dma_addr.h>
#include <kernel/mm/gfp.h>
#include <kernel/types.h>

namespace kernel {

struct device;
struct dma_pool;

// A pool of size-byte blocks aligned to align (0 means 1), none crossing a multiple of
// boundary (0: only the page block's end); null for a bad size, alignment or boundary or
// without memory. May sleep.
[[nodiscard]] dma_pool *dma_pool_create(const char *name, device *dev, size_t size, size_t align,
					size_t boundary);
// Frees every block's page that is idle; a page with blocks still handed out is reported
// and left alone. May sleep.
void dma_pool_destroy(dma_pool *pool);
// A block, its bus address in *handle; null without memory. Sleeps only when gfp allows.
[[nodiscard]] void *dma_pool_alloc(dma_pool *pool, gfp_t gfp, dma_addr_t *handle);
// Returns a block; a block that is not the pool's, or already free, is reported and kept.
// Any context.
void dma_pool_free(dma_pool *pool, void *vaddr, dma_addr_t handle);

// The same, destroyed automatically when the device goes away.
[[nodiscard]] dma_pool *dmam_pool_create(const char *name, device *dev, size_t size,
					 size_t align, size_t boundary);
void dmam_pool_destroy(dma_pool *pool);

// The text of the device's "pools" attribute into buf (one page at most); its length.
ssize_t dma_pools_show(device *dev, char *buf);

} // namespace kernel
