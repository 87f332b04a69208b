// Managed DMA: coherent and non-coherent buffers and declared areas that go back with the
// driver's other resources when it is unbound, and the common mmap and scatter-table
// helpers of coherent buffers. A managed free of a buffer no record holds frees nothing:
// it was never handed out here.
#include <asm/mm/dma_mapping.h>
#include <asm/mm/pgtable.h>
#include <kernel/device/device.h>
#include <kernel/device/devres.h>
#include <kernel/device/dma_coherent.h>
#include <kernel/errno.h>
#include <kernel/mm/mm.h>
#include <kernel/mm/page.h>
#include <kernel/mm/pgtable_range.h>
#include <kernel/module/export.h>
#include <kernel/printk/bug.h>
#include <kernel/mm/scatterlist.h>

namespace kernel {

namespace {

constexpr size_t DMA_PAGE = 4096;

struct dma_devres {
	size_t size;
	void *vaddr;
	dma_addr_t handle;
};

void
coherent_release(device *dev, void *res)
{
	auto *r = static_cast<dma_devres *>(res);
	dma_free_coherent(dev, r->size, r->vaddr, r->handle);
}

void
noncoherent_release(device *dev, void *res)
{
	auto *r = static_cast<dma_devres *>(res);
	dma_free_noncoherent(dev, r->size, r->vaddr, r->handle);
}

void
declared_release(device *dev, void *)
{
	dma_release_declared_memory(dev);
}

int
match_buffer(device *, void *res, void *data)
{
	auto *r = static_cast<dma_devres *>(res);
	auto *wanted = static_cast<dma_devres *>(data);
	if (r->vaddr != wanted->vaddr)
		return 0;
	if (r->size != wanted->size || r->handle != wanted->handle)
		warn_slowpath_null("drivers/base/dma-mapping", __LINE__);
	return 1;
}

void *
managed_alloc(device *dev, size_t size, dma_addr_t *handle, gfp_t gfp, dr_release_t release,
	      void *(*alloc)(device *, size_t, dma_addr_t *, gfp_t))
{
	auto *r = static_cast<dma_devres *>(devres_alloc(release, sizeof(dma_devres), gfp));
	if (!r)
		return nullptr;
	void *vaddr = alloc(dev, size, handle, gfp);
	if (!vaddr) {
		devres_free(r);
		return nullptr;
	}
	*r = {size, vaddr, *handle};
	devres_add(dev, r);
	return vaddr;
}

// Frees through free only a buffer that a managed record holds.
void
managed_free(device *dev, size_t size, void *vaddr, dma_addr_t handle, dr_release_t release)
{
	dma_devres wanted = {size, vaddr, handle};
	if (devres_release(dev, release, match_buffer, &wanted))
		warn_slowpath_null("drivers/base/dma-mapping", __LINE__);
}

void *
alloc_coherent(device *dev, size_t size, dma_addr_t *handle, gfp_t gfp)
{
	return dma_alloc_coherent(dev, size, handle, gfp);
}

void *
alloc_noncoherent(device *dev, size_t size, dma_addr_t *handle, gfp_t gfp)
{
	return dma_alloc_noncoherent(dev, size, handle, gfp);
}

// The physical frame of an address in the cached or uncached kernel segment.
unsigned long
kernel_pfn(const void *vaddr)
{
	return (uintptr_t(vaddr) & 0x1fffffffu) / DMA_PAGE;
}

u32
uncached(u32 prot)
{
	return (prot & ~pte_cache_attr(7)) | pte_cache_attr(2);
}

} // namespace

void *
dmam_alloc_coherent(device *dev, size_t size, dma_addr_t *handle, gfp_t gfp)
{
	return managed_alloc(dev, size, handle, gfp, coherent_release, alloc_coherent);
}
EXPORT_SYMBOL(dmam_alloc_coherent);

void
dmam_free_coherent(device *dev, size_t size, void *vaddr, dma_addr_t handle)
{
	managed_free(dev, size, vaddr, handle, coherent_release);
}
EXPORT_SYMBOL(dmam_free_coherent);

void *
dmam_alloc_noncoherent(device *dev, size_t size, dma_addr_t *handle, gfp_t gfp)
{
	return managed_alloc(dev, size, handle, gfp, noncoherent_release, alloc_noncoherent);
}
EXPORT_SYMBOL(dmam_alloc_noncoherent);

void
dmam_free_noncoherent(device *dev, size_t size, void *vaddr, dma_addr_t handle)
{
	managed_free(dev, size, vaddr, handle, noncoherent_release);
}
EXPORT_SYMBOL(dmam_free_noncoherent);

int
dmam_declare_coherent_memory(device *dev, u32 phys_addr, dma_addr_t device_addr, size_t size,
			     int flags)
{
	void *res = devres_alloc(declared_release, 0, GFP_KERNEL);
	if (!res)
		return -ENOMEM;
	int result = dma_declare_coherent_memory(dev, phys_addr, device_addr, size, flags);
	if (result)
		devres_add(dev, res);
	else
		devres_free(res);
	return result;
}
EXPORT_SYMBOL(dmam_declare_coherent_memory);

void
dmam_release_declared_memory(device *dev)
{
	if (devres_release(dev, declared_release, nullptr, nullptr))
		warn_slowpath_null("drivers/base/dma-mapping", __LINE__);
}
EXPORT_SYMBOL(dmam_release_declared_memory);

int
dma_common_mmap(device *dev, vm_area_struct *vma, void *cpu_addr, dma_addr_t, size_t size)
{
	vma->page_prot = uncached(vma->page_prot);
	int ret;
	if (dma_mmap_from_coherent(dev, vma, cpu_addr, size, &ret))
		return ret;
	const u32 user_count = (vma->end - vma->start) / DMA_PAGE;
	const u32 count = u32((size + DMA_PAGE - 1) / DMA_PAGE);
	const u32 off = vma->page_offset;
	if (off >= count || user_count > count - off)
		return -ENXIO;
	return remap_pfn_range(vma, vma->start, u32(kernel_pfn(cpu_addr)) + off,
			       vma->end - vma->start, vma->page_prot);
}
EXPORT_SYMBOL(dma_common_mmap);

int
dma_common_get_sgtable(device *, sg_table *sgt, void *cpu_addr, dma_addr_t, size_t size)
{
	int error = sg_alloc_table(sgt, 1, GFP_KERNEL);
	if (error)
		return error;
	sg_set_page(sgt->sgl, pfn_to_page(kernel_pfn(cpu_addr)),
		    u32((size + DMA_PAGE - 1) & ~(DMA_PAGE - 1)), 0);
	return 0;
}
EXPORT_SYMBOL(dma_common_get_sgtable);

} // namespace kernel
