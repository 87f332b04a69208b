// Device memory mappings: registers reachable through the uncached segment need none; any
// other range gets an area of the kernel virtual range with device entries in the kernel's
// own page tables. Ordinary RAM is never remapped (its cached view would alias).
#include <asm/mm/cacheflush.h>
#include <asm/mm/ioremap.h>
#include <asm/mm/page.h>
#include <asm/mm/pgtable.h>
#include <asm/setup.h>
#include <asm/mm/tlbflush.h>
#include <kernel/errno.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/slab/slab.h>
#include <kernel/mm/vmalloc.h>
#include <kernel/printk/printk.h>

namespace kernel {

namespace {

// Present, readable, writable, accessed, modified, global, valid, dirty.
u32
device_prot()
{
	const pte_layout &f = pte_format();
	return f.present | f.read | f.write | f.accessed | f.modified | f.global | f.valid |
	       f.dirty;
}

// Only memory the kernel holds back from the allocator may be remapped.
bool
ram_range_reserved(u32 first_pfn, u32 last_pfn)
{
	for (u32 pfn = first_pfn; pfn <= last_pfn && pfn < max_low_pfn; pfn++)
		if (!page_flag_test(pfn_to_page(pfn), PG_reserved))
			return false;
	return true;
}

int
remap_area_pages(u32 vaddr, u32 first_pfn, u32 pages, u32 prot)
{
	for (u32 i = 0; i < pages; i++, vaddr += PAGE_SIZE) {
		pgd_t *slot = &kernel_pgd[pgd_index(vaddr)];
		if ((*slot == 0 || pgd_none(*slot)) && kernel_page_table_alloc(slot, vaddr) < 0)
			return -ENOMEM;
		pte_t *ptep = pte_offset(kernel_pgd, vaddr);
		if (*ptep & ~pte_format().global) {
			printk("remap_area_pte: page already exists\n");
			__builtin_trap();
		}
		kernel_pte_set(ptep, pfn_pte(first_pfn + i, prot));
	}
	return 0;
}

} // namespace

void *
__ioremap(u32 phys, u32 size, u32 cache_bits)
{
	if (!size)
		return nullptr;
	const u32 last = phys + size - 1;
	if (last < phys)
		return nullptr;
	if (last < UNMAPPED_SPAN && cache_bits == pte_cache_attr(cache_attr_uncached))
		return reinterpret_cast<void *>(uintptr_t(phys | UNCAC_BASE));

	const u32 first_pfn = phys >> 12, last_pfn = last >> 12;
	if (phys < max_low_pfn * PAGE_SIZE && !ram_range_reserved(first_pfn, last_pfn))
		return nullptr;

	const u32 pages = last_pfn - first_pfn + 1;
	if (pages > (VMALLOC_END - VMALLOC_START) >> 12)
		return nullptr;
	vmalloc_area *area = vmalloc_area_reserve(pages * PAGE_SIZE, VMALLOC_FLAG_IOREMAP);
	if (!area)
		return nullptr;
	flush_cache_all();
	const u32 vaddr = u32(area->address);
	if (remap_area_pages(vaddr, first_pfn, pages, device_prot() | cache_bits) < 0) {
		local_flush_tlb_all();
		vunmap(reinterpret_cast<void *>(uintptr_t(vaddr)));
		return nullptr;
	}
	local_flush_tlb_all();
	return reinterpret_cast<void *>(uintptr_t(vaddr + (phys & 0xfff)));
}

void
__iounmap(const volatile void *addr)
{
	const u32 a = u32(uintptr_t(addr));
	if (a >= UNCAC_BASE && a < UNCAC_BASE + UNMAPPED_SPAN)
		return;
	vmalloc_area *area = vmalloc_area_detach(reinterpret_cast<void *>(uintptr_t(a & ~0xfffu)));
	if (!area) {
		printk(KERN_ERR "iounmap: bad address %p\n", const_cast<void *>(addr));
		return;
	}
	kfree(area);
}

void *
ioremap_nocache(u32 phys, u32 size)
{
	return __ioremap(phys, size, pte_cache_attr(cache_attr_uncached));
}

void *
ioremap_cachable(u32 phys, u32 size)
{
	return __ioremap(phys, size, _page_cachable_default);
}

} // namespace kernel
