// Memory helpers of the architecture: the shared zero pages, the release of the initial
// ramdisk's pages, and the tests of a frame or kernel address against the memory map.
#include <asm/cpu_data.h>
#include <asm/mm/memory_map.h>
#include <asm/mm/page.h>
#include <asm/mm/pgtable.h>
#include <asm/setup.h>
#include <kernel/mm/gfp.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/printk/panic.h>
#include <kernel/printk/printk.h>
#include <lib/compiler.h>
#include <lib/string.h>

namespace kernel {

unsigned long empty_zero_page, zero_page_mask, zero_pfn;

__init void
zero_pages_setup()
{
	// Processors with virtual-coherency exceptions get a zero page of every colour.
	const unsigned order = cpu_has(cpu_option::vce) ? 3 : 0;
	unsigned long addr = __get_free_pages(GFP_KERNEL | __GFP_ZERO, order);
	if (!addr)
		panic("Oh boy, that early out of memory?");
	page *pg = virt_to_page(reinterpret_cast<void *>(addr));
	split_page(pg, order);
	for (unsigned i = 0; i < (1u << order); i++) {
		page *each = pfn_to_page(page_to_pfn(pg) + i);
		page_flag_set(each, PG_reserved);
		adjust_managed_page_count(each, -1);
	}
	empty_zero_page = addr;
	zero_page_mask = (PAGE_SIZE << order) - PAGE_SIZE;
	zero_pfn = page_to_pfn(pg);
}

__init void
initrd_pages_free(unsigned long start, unsigned long end)
{
	const unsigned long first = (start + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
	const unsigned long last = end & ~(PAGE_SIZE - 1);
	unsigned long pages = 0;
	for (unsigned long a = first; a < last; a += PAGE_SIZE, pages++) {
		void *kaddr = reinterpret_cast<void *>(a);
		page *pg = virt_to_page(kaddr);
		memset(kaddr, 0xcc, PAGE_SIZE);
		page_flag_clear(pg, PG_reserved);
		pg->count = 1;
		adjust_managed_page_count(pg, 1);
		__free_pages(pg, 0);
	}
	if (pages)
		printk(KERN_INFO "Freeing %s memory: %ldK (%p - %p)\n", "initrd",
		       long(pages * 4), reinterpret_cast<void *>(start),
		       reinterpret_cast<void *>(end));
}

int
page_is_ram(unsigned long pfn)
{
	for (u32 i = 0; i < arch_memory_map.count; i++) {
		const memory_region &r = arch_memory_map.regions[i];
		if (r.type != memory_ram && r.type != memory_init_ram)
			continue;
		const u64 first = (u64(r.start) + PAGE_SIZE - 1) / PAGE_SIZE;
		const u64 end = (u64(r.start) + r.size) / PAGE_SIZE;
		if (pfn >= first && pfn < end)
			return 1;
	}
	return 0;
}

bool
__virt_addr_valid(const void *kaddr)
{
	// The page map covers the frames below max_low_pfn.
	return ((uintptr_t(kaddr) - PAGE_OFFSET) >> PAGE_SHIFT) < max_low_pfn;
}

int
memory_attr_region_count()
{
	return 0;
}

bool
phys_access_uncached(unsigned file_flags, u32 phys)
{
	constexpr unsigned o_dsync = 0x10;
	return (file_flags & o_dsync) || phys >= max_low_pfn * PAGE_SIZE;
}

} // namespace kernel
