// A device's own coherent memory, declared for it by its platform: allocations for the
// device come from there (page-granular) before the page allocator is asked. Also the
// managed forms of the coherent and non-coherent allocations, freed when the driver is
// unbound, and the common mmap and scatter-table helpers of coherent buffers.
#pragma once

#include <kernel/dma_addr.h>
#include <kernel/types.h>
#include <lib/env.h>

namespace kernel {

struct device;
struct sg_table;
struct vm_area_struct;

// Declaration flags.
constexpr int DMA_MEMORY_MAP = 0x1;		// mapped into kernel address space
constexpr int DMA_MEMORY_IO = 0x2;		// I/O memory
constexpr int DMA_MEMORY_EXCLUSIVE = 0x8;	// no falling back to ordinary memory

// One per device at most (device::dma_mem).
struct dma_coherent_mem {
	void *virt_base;	// uncached mapping
	dma_addr_t device_base;
	unsigned long pfn_base;
	int size;		// pages
	int flags;
	u32 *bitmap;		// one bit per page
};

// True when dev's own memory served the request (*ret is then the buffer or null when it
// is full and exclusive); false when the page allocator must be asked. Any context.
[[nodiscard]] bool dma_alloc_from_coherent(device *dev, size_t size, dma_addr_t *handle,
					   void **ret);
// True when vaddr (of 2^order pages) belonged to dev's own memory and went back to it.
[[nodiscard]] bool dma_release_from_coherent(device *dev, int order, void *vaddr);
// True when the range is dev's own memory; *ret is then the mapping's result.
[[nodiscard]] bool dma_mmap_from_coherent(device *dev, vm_area_struct *vma, void *vaddr,
					  size_t size, int *ret);

// DMA_MEMORY_MAP, DMA_MEMORY_IO, or 0 on failure. May sleep.
[[nodiscard]] int dma_declare_coherent_memory(device *dev, u32 phys_addr, dma_addr_t device_addr,
					      size_t size, int flags);
void dma_release_declared_memory(device *dev);
// The kernel address of the reserved block, or an error pointer (-EINVAL, -EBUSY).
[[nodiscard]] void *dma_mark_declared_memory_occupied(device *dev, dma_addr_t device_addr,
						      size_t size);
// The declaration's result, or -ENOMEM; released with the driver's other resources.
[[nodiscard]] int dmam_declare_coherent_memory(device *dev, u32 phys_addr,
					       dma_addr_t device_addr, size_t size, int flags);
void dmam_release_declared_memory(device *dev);

[[nodiscard]] void *dmam_alloc_coherent(device *dev, size_t size, dma_addr_t *handle, gfp_t gfp);
// Frees only a buffer of dmam_alloc_coherent (anything else is warned about and kept).
void dmam_free_coherent(device *dev, size_t size, void *vaddr, dma_addr_t handle);
[[nodiscard]] void *dmam_alloc_noncoherent(device *dev, size_t size, dma_addr_t *handle,
					   gfp_t gfp);
void dmam_free_noncoherent(device *dev, size_t size, void *vaddr, dma_addr_t handle);

[[nodiscard]] int dma_common_mmap(device *dev, vm_area_struct *vma, void *cpu_addr,
				  dma_addr_t handle, size_t size);
[[nodiscard]] int dma_common_get_sgtable(device *dev, sg_table *sgt, void *cpu_addr,
					 dma_addr_t handle, size_t size);

} // namespace kernel
