// DMA memory for devices that see physical memory directly (bus address = physical
// address) and do not snoop the caches: coherent buffers through the uncached segment,
// streaming buffers kept right by direction around each transfer.
#include <asm/mm/cacheflush.h>
#include <asm/mm/dma_mapping.h>
#include <asm/mm/page.h>
#include <kernel/device/dma_coherent.h>
#include <kernel/mm/page_alloc.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr gfp_t zone_bits = 0x7;

// The smallest order whose pages cover size.
unsigned
dma_order(size_t size)
{
	unsigned order = 0;
	while ((size_t(PAGE_SIZE) << order) < size)
		order++;
	return order;
}

gfp_t
dma_gfp(gfp_t flags)
{
	return (flags & ~zone_bits) | __GFP_NORETRY;
}

u32 kaddr(const void *p) { return u32(uintptr_t(p)); }

} // namespace

void *
dma_alloc_noncoherent(device *, size_t size, dma_addr_t *handle, gfp_t flags)
{
	if (!size)
		return nullptr;
	void *ret = reinterpret_cast<void *>(__get_free_pages(dma_gfp(flags), dma_order(size)));
	if (!ret)
		return nullptr;
	memset(ret, 0, size);
	*handle = dma_bus_address(ret);
	return ret;
}

void
dma_free_noncoherent(device *, size_t size, void *vaddr, dma_addr_t)
{
	free_pages(uintptr_t(vaddr), dma_order(size));
}

void *
mips_dma_alloc_coherent(device *dev, size_t size, dma_addr_t *handle, gfp_t flags,
			unsigned long)
{
	void *ret;
	if (dma_alloc_from_coherent(dev, size, handle, &ret))
		return ret;
	// An empty buffer has no lines to write back; asking for one is a caller's error.
	if (!size)
		return nullptr;
	ret = reinterpret_cast<void *>(__get_free_pages(dma_gfp(flags), dma_order(size)));
	if (!ret)
		return nullptr;
	memset(ret, 0, size);
	*handle = dma_bus_address(ret);
	// No dirty line of the cached view may be written over the device's data later.
	dma_cache_wback_inv(kaddr(ret), u32(size));
	return kernel_uncached(ret);
}

void
mips_dma_free_coherent(device *dev, size_t size, void *vaddr, dma_addr_t, unsigned long)
{
	const unsigned order = dma_order(size);
	if (dma_release_from_coherent(dev, int(order), vaddr))
		return;
	free_pages(kaddr(vaddr) - UNCAC_BASE + PAGE_OFFSET, order);
}

void
__dma_sync(page *pg, unsigned long offset, size_t size, dma_data_direction direction)
{
	dma_sync_range(kaddr(page_address(pg)) + u32(offset), size, direction);
}

void
dma_cache_sync(device *, void *vaddr, size_t size, dma_data_direction direction)
{
	if (direction == DMA_NONE)
		__builtin_trap();
	dma_sync_range(kaddr(vaddr), size, direction);
}

dma_addr_t
dma_map_page(device *dev, page *pg, unsigned long offset, size_t size,
	     dma_data_direction direction)
{
	return dma_map_single(dev, static_cast<u8 *>(page_address(pg)) + offset, size, direction);
}

void
dma_unmap_page(device *dev, dma_addr_t handle, size_t size, dma_data_direction direction)
{
	dma_unmap_single(dev, handle, size, direction);
}

} // namespace kernel
