// Declared coherent memory: a device's own region (on-chip memory, say), handed out in
// naturally aligned blocks of pages through a bitmap. The bitmap changes with interrupts
// off so that allocation and release work from any context.
#include <asm/mm/ioremap.h>
#include <asm/mm/pgtable.h>
#include <kernel/device/device.h>
#include <kernel/device/dma_coherent.h>
#include <kernel/errno.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/module/export.h>
#include <lib/bitmap.h>
#include <lib/err.h>
#include <lib/string.h>

namespace kernel {

namespace {

constexpr size_t DMA_PAGE = 4096;

// The smallest order whose pages cover size bytes.
int
order_for(size_t size)
{
	int order = 0;
	while ((DMA_PAGE << order) < size)
		order++;
	return order;
}

bool
in_area(const dma_coherent_mem *mem, const void *vaddr)
{
	const uintptr_t base = uintptr_t(mem->virt_base);
	return uintptr_t(vaddr) >= base && uintptr_t(vaddr) < base + size_t(mem->size) * DMA_PAGE;
}

void
free_area(dma_coherent_mem *mem)
{
	iounmap(mem->virt_base);
	kfree(mem->bitmap);
	kfree(mem);
}

} // namespace

int
dma_declare_coherent_memory(device *dev, u32 phys_addr, dma_addr_t device_addr, size_t size,
			    int flags)
{
	if (!(flags & (DMA_MEMORY_MAP | DMA_MEMORY_IO)) || !size)
		return 0;
	void *mapping = __ioremap(phys_addr, u32(size), pte_cache_attr(2));
	if (!mapping)
		return 0;
	const int pages = int(size / DMA_PAGE);
	auto *mem = static_cast<dma_coherent_mem *>(kzalloc(sizeof(dma_coherent_mem), GFP_KERNEL));
	u32 *bitmap = static_cast<u32 *>(kzalloc(size_t((pages + 31) / 32) * 4 + 4, GFP_KERNEL));
	if (!mem || !bitmap) {
		iounmap(mapping);
		kfree(mem);
		kfree(bitmap);
		return 0;
	}
	mem->virt_base = mapping;
	mem->device_base = device_addr;
	mem->pfn_base = phys_addr / DMA_PAGE;
	mem->size = pages;
	mem->flags = flags;
	mem->bitmap = bitmap;
	if (dev->dma_mem) {
		free_area(mem);
		return 0;
	}
	dev->dma_mem = mem;
	return flags & DMA_MEMORY_MAP ? DMA_MEMORY_MAP : DMA_MEMORY_IO;
}
EXPORT_SYMBOL(dma_declare_coherent_memory);

void
dma_release_declared_memory(device *dev)
{
	dma_coherent_mem *mem = dev->dma_mem;
	if (!mem)
		return;
	dev->dma_mem = nullptr;
	free_area(mem);
}
EXPORT_SYMBOL(dma_release_declared_memory);

void *
dma_mark_declared_memory_occupied(device *dev, dma_addr_t device_addr, size_t size)
{
	dma_coherent_mem *mem = dev->dma_mem;
	if (!mem)
		return ERR_PTR(-EINVAL);
	const size_t offset = device_addr - mem->device_base;
	const int pos = int(offset / DMA_PAGE);
	int error;
	{
		irq_guard guard;
		error = bitmap_allocate_region(mem->bitmap, unsigned(pos),
					       order_for(size + (device_addr & (DMA_PAGE - 1))));
	}
	if (error)
		return ERR_PTR(error);
	return static_cast<char *>(mem->virt_base) + size_t(pos) * DMA_PAGE;
}
EXPORT_SYMBOL(dma_mark_declared_memory_occupied);

bool
dma_alloc_from_coherent(device *dev, size_t size, dma_addr_t *handle, void **ret)
{
	if (!dev || !dev->dma_mem)
		return false;
	dma_coherent_mem *mem = dev->dma_mem;
	*ret = nullptr;
	int pageno = -1;
	if (size <= size_t(mem->size) * DMA_PAGE) {
		irq_guard guard;
		pageno = bitmap_find_free_region(mem->bitmap, unsigned(mem->size), order_for(size));
	}
	if (pageno < 0)
		return mem->flags & DMA_MEMORY_EXCLUSIVE;
	*handle = mem->device_base + dma_addr_t(pageno) * DMA_PAGE;
	*ret = static_cast<char *>(mem->virt_base) + size_t(pageno) * DMA_PAGE;
	memset(*ret, 0, size);
	return true;
}

bool
dma_release_from_coherent(device *dev, int order, void *vaddr)
{
	dma_coherent_mem *mem = dev ? dev->dma_mem : nullptr;
	if (!mem || !in_area(mem, vaddr))
		return false;
	const int page = int((uintptr_t(vaddr) - uintptr_t(mem->virt_base)) / DMA_PAGE);
	irq_guard guard;
	bitmap_release_region(mem->bitmap, unsigned(page), order);
	return true;
}

bool
dma_mmap_from_coherent(device *dev, vm_area_struct *vma, void *vaddr, size_t size, int *ret)
{
	dma_coherent_mem *mem = dev ? dev->dma_mem : nullptr;
	if (!mem || !in_area(mem, vaddr) ||
	    uintptr_t(vaddr) + size > uintptr_t(mem->virt_base) + size_t(mem->size) * DMA_PAGE)
		return false;
	const u32 start = u32((uintptr_t(vaddr) - uintptr_t(mem->virt_base)) / DMA_PAGE);
	const u32 user_count = (vma->end - vma->start) / DMA_PAGE;
	const u32 count = u32(size / DMA_PAGE);
	const u32 off = vma->page_offset;
	*ret = -ENXIO;
	if (off < count && user_count <= count - off)
		*ret = remap_pfn_range(vma, vma->start, u32(mem->pfn_base) + start + off,
				       user_count * DMA_PAGE, vma->page_prot);
	return true;
}

} // namespace kernel
