// DMA memory. Devices on this board see physical memory directly (bus address = physical
// address) and do not snoop the caches: coherent buffers are handed out through the
// uncached segment, streaming buffers are written back or invalidated by direction around
// each transfer.
#pragma once

#include <asm/mm/cacheflush.h>
#include <kernel/dma_addr.h>
#include <kernel/mm/gfp.h>
#include <kernel/types.h>

namespace kernel {

struct device;
struct page;

enum dma_data_direction : int {
	DMA_BIDIRECTIONAL = 0,
	DMA_TO_DEVICE = 1,
	DMA_FROM_DEVICE = 2,
	DMA_NONE = 3,
};

// Bus address of a cached kernel address, and back.
inline dma_addr_t dma_bus_address(const void *kaddr) { return u32(uintptr_t(kaddr)) - 0x80000000u; }
inline void *dma_bus_to_kernel(dma_addr_t bus) { return reinterpret_cast<void *>(uintptr_t(bus + 0x80000000u)); }

// Cached pages for DMA; the caller keeps the caches right. size bytes are zeroed; null when
// memory is short. May sleep as flags allow.
[[nodiscard]] void *dma_alloc_noncoherent(device *dev, size_t size, dma_addr_t *handle, gfp_t flags);
void dma_free_noncoherent(device *dev, size_t size, void *vaddr, dma_addr_t handle);

// Zeroed memory the device and the processor share without cache work, at an uncached
// address; from the device's declared coherent area when it has one. Null when memory is
// short (the handle is then left alone).
[[nodiscard]] void *mips_dma_alloc_coherent(device *dev, size_t size, dma_addr_t *handle,
					    gfp_t flags, unsigned long attrs);
void mips_dma_free_coherent(device *dev, size_t size, void *vaddr, dma_addr_t handle,
			    unsigned long attrs);

inline void *
dma_alloc_coherent(device *dev, size_t size, dma_addr_t *handle, gfp_t flags)
{
	return mips_dma_alloc_coherent(dev, size, handle, flags, 0);
}
inline void
dma_free_coherent(device *dev, size_t size, void *vaddr, dma_addr_t handle)
{
	mips_dma_free_coherent(dev, size, vaddr, handle, 0);
}

// Cache work for a streaming buffer at the page's kernel address + offset: write back and
// invalidate (bidirectional), write back (to the device) or invalidate (from the device).
// size must not be 0.
void __dma_sync(page *pg, unsigned long offset, size_t size, dma_data_direction direction);
// The same for a kernel address; DMA_NONE is a caller error.
void dma_cache_sync(device *dev, void *vaddr, size_t size, dma_data_direction direction);

// The cache work of one direction on the kernel range [address, address + size).
inline void
dma_sync_range(u32 address, size_t size, dma_data_direction direction)
{
	switch (direction) {
	case DMA_BIDIRECTIONAL:
		dma_cache_wback_inv(address, u32(size));
		return;
	case DMA_TO_DEVICE:
		dma_cache_wback(address, u32(size));
		return;
	case DMA_FROM_DEVICE:
		dma_cache_inv(address, u32(size));
		return;
	default:
		__builtin_trap();	// no direction: the caller has nothing to sync
	}
}

// Streaming mappings: the bus address of a cached buffer after the cache work its
// direction needs before the device touches it, and the work after the device is done.
// In line: a driver passes a constant direction, so each call is one cache routine.
inline dma_addr_t
dma_map_single(device *, void *ptr, size_t size, dma_data_direction direction)
{
	dma_sync_range(u32(uintptr_t(ptr)), size, direction);
	return dma_bus_address(ptr);
}

inline void
dma_unmap_single(device *, dma_addr_t handle, size_t size, dma_data_direction direction)
{
	if (direction != DMA_TO_DEVICE)
		dma_sync_range(u32(uintptr_t(dma_bus_to_kernel(handle))), size, direction);
}

dma_addr_t dma_map_page(device *dev, page *pg, unsigned long offset, size_t size,
			dma_data_direction direction);
void dma_unmap_page(device *dev, dma_addr_t handle, size_t size, dma_data_direction direction);

inline void
dma_sync_single_for_cpu(device *dev, dma_addr_t handle, size_t size,
			dma_data_direction direction)
{
	dma_unmap_single(dev, handle, size, direction);
}

inline void
dma_sync_single_for_device(device *, dma_addr_t handle, size_t size,
			   dma_data_direction direction)
{
	dma_sync_range(u32(uintptr_t(dma_bus_to_kernel(handle))), size, direction);
}

} // namespace kernel
