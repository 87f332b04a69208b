// DMA memory and device mappings through the real page allocator and vmalloc range:
// coherent buffers come from the uncached segment with the bus address of their first page
// and give back exactly the pages they took; device registers in the low 512 MiB need no
// mapping, RAM is never remapped.
#include <asm/mm/dma_mapping.h>
#include <asm/mm/ioremap.h>
#include <asm/mm/page.h>
#include <asm/mm/pgtable.h>
#include <kernel/ktest.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/mmzone.h>
#include <kernel/mm/page_alloc.h>

namespace kernel {

namespace {

long free_pages_now() { return global_page_state(NR_FREE_PAGES); }

bool
zeroed(const volatile u8 *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (p[i])
			return false;
	return true;
}

KTEST(mips_dma, coherent_buffers_are_uncached_zeroed_and_give_back_their_pages)
{
	struct {
		size_t size;
		long pages;
	} cases[] = {{1, 1}, {4096, 1}, {4097, 2}, {3 * 4096, 4}};
	for (const auto &c : cases) {
		pcp_drain_all();
		const long before = free_pages_now();
		dma_addr_t handle = 0xdeadbeef;
		void *buf = dma_alloc_coherent(nullptr, c.size, &handle, GFP_KERNEL);
		KTEST_EXPECT(buf != nullptr);
		if (!buf)
			continue;
		const u32 a = u32(uintptr_t(buf));
		KTEST_EXPECT(a >= UNCAC_BASE && a < UNCAC_BASE + UNMAPPED_SPAN);
		KTEST_EXPECT_EQ(a & 0xfff, 0u);
		KTEST_EXPECT_EQ(handle, a - UNCAC_BASE);	// bus address = physical address
		KTEST_EXPECT(zeroed(static_cast<u8 *>(buf), c.size));
		pcp_drain_all();
		KTEST_EXPECT_EQ(before - free_pages_now(), c.pages);
		dma_free_coherent(nullptr, c.size, buf, handle);
		pcp_drain_all();
		KTEST_EXPECT_EQ(free_pages_now(), before);
	}
	dma_addr_t untouched = 7;
	KTEST_EXPECT(dma_alloc_coherent(nullptr, 0, &untouched, GFP_KERNEL) == nullptr);
	KTEST_EXPECT_EQ(untouched, 7u);
}

KTEST(mips_dma, noncoherent_buffers_are_cached_and_map_to_their_bus_address)
{
	dma_addr_t handle = 0;
	u8 *buf = static_cast<u8 *>(dma_alloc_noncoherent(nullptr, 6000, &handle, GFP_KERNEL));
	KTEST_ASSERT(buf != nullptr);
	const u32 a = u32(uintptr_t(buf));
	KTEST_EXPECT(a >= PAGE_OFFSET && a < UNCAC_BASE);
	KTEST_EXPECT_EQ(handle, a - PAGE_OFFSET);
	KTEST_EXPECT(zeroed(buf, 6000));
	const dma_data_direction directions[] = {DMA_BIDIRECTIONAL, DMA_TO_DEVICE, DMA_FROM_DEVICE};
	for (dma_data_direction d : directions) {
		buf[100] = 0x42;
		dma_addr_t bus = dma_map_single(nullptr, buf + 100, 1, d);
		KTEST_EXPECT_EQ(bus, handle + 100);
		dma_unmap_single(nullptr, bus, 1, d);
		KTEST_EXPECT_EQ(buf[100], 0x42);
		__dma_sync(virt_to_page(buf), 100, 1, d);
	}
	dma_free_noncoherent(nullptr, 6000, buf, handle);
}

KTEST(mips_dma, ioremap_maps_registers_and_refuses_ram)
{
	// Registers below 512 MiB, uncached: the uncached segment already reaches them.
	KTEST_EXPECT(ioremap(0x10000000, 0x800000) == reinterpret_cast<void *>(0xb0000000));
	KTEST_EXPECT(ioremap(0x1fffff00, 0x100) == reinterpret_cast<void *>(0xbfffff00));
	iounmap(reinterpret_cast<void *>(0xb0000000));	// nothing to undo
	KTEST_EXPECT(ioremap(0x1000, 0) == nullptr);
	KTEST_EXPECT(ioremap(0xfffff000, 0x2000) == nullptr);	// wraps
	// Ordinary RAM the allocator owns is never given a mapping of its own; its uncached
	// view is the uncached segment's.
	page *pg = kernel_pages_alloc(GFP_KERNEL, 0);
	KTEST_EXPECT(pg != nullptr);
	if (pg) {
		const u32 phys = u32(page_to_pfn(pg)) << 12;
		KTEST_EXPECT(ioremap_cachable(phys, 4096) == nullptr);
		KTEST_EXPECT(ioremap_cachable(phys + 16, 64) == nullptr);
		KTEST_EXPECT(ioremap(phys, 4096) == reinterpret_cast<void *>(uintptr_t(phys | UNCAC_BASE)));
		__free_pages(pg, 0);
	}
}

KTEST(mips_dma, a_cached_device_mapping_gets_kernel_page_table_entries)
{
	constexpr u32 flash = 0x10000000;
	u8 *map = static_cast<u8 *>(ioremap_cachable(flash + 0x2010, 0x1ff0));
	KTEST_ASSERT(map != nullptr);
	const u32 v = u32(uintptr_t(map));
	KTEST_EXPECT(v >= KSEG2_BASE);
	KTEST_EXPECT_EQ(v & 0xfff, 0x010u);
	const pte_layout &f = pte_format();
	for (u32 page = 0; page < 2; page++) {
		const pte_t pte = *pte_offset(kernel_pgd, (v & ~0xfffu) + page * 4096);
		KTEST_EXPECT_EQ(pte_pfn(pte), (flash >> 12) + 2 + page);
		KTEST_EXPECT_EQ(pte & (7u << f.cache_shift), _page_cachable_default);
		KTEST_EXPECT(pte & f.global && pte & f.valid && pte & f.dirty);
	}
	iounmap(map);
	KTEST_EXPECT(pte_pfn(*pte_offset(kernel_pgd, v & ~0xfffu)) == 0);
}

} // namespace

} // namespace kernel
