// The vmalloc range from the outside of its mappings: the ranges handed out, the kernel
// page-table entries behind them (read through vmalloc_to_page), the guard page, lazy
// freeing and its purge. Cases that need a quiet part of the range use a window at its
// top that nothing else reserves.
#include <asm/mm/pgtable.h>
#include <kernel/ktest.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/mm/vmalloc.h>

#include "vmap_area.h"

namespace kernel {

namespace {

// The window spans 64 MiB, or 16384 pages. The largest case here holds 8194 of them at once, guard
// pages included.
constexpr unsigned long WINDOW_START = 0xf0000000;
constexpr unsigned long WINDOW_END = 0xf4000000;

uintptr_t
addr_of(const void *p)
{
	return reinterpret_cast<uintptr_t>(p);
}

const void *
ptr_at(uintptr_t addr)
{
	return reinterpret_cast<const void *>(addr);
}

// Takes addresses only and maps no pages, so a case can reserve megabytes without using memory for
// them. The caller checks for null and gives the area back with free_vm_area.
vmalloc_area *
reserve_in_window(unsigned long size, unsigned long flags = 0)
{
	return __get_vm_area(size, flags, WINDOW_START, WINDOW_END);
}

} // namespace

KTEST(vmalloc, maps_every_page_and_leaves_the_guard_page_unmapped)
{
	// These sizes sit around the page boundary and round up to 1, 1, 2 and 5 pages.
	const unsigned long sizes[] = {1, 4096, 4097, 5 * 4096};
	for (unsigned long size : sizes) {
		unsigned long pages = (size + 4095) / 4096;
		void *p = vmalloc(size);
		KTEST_EXPECT(p);
		if (!p)
			continue;
		KTEST_EXPECT(addr_of(p) >= VMALLOC_START && addr_of(p) < VMALLOC_END);
		KTEST_EXPECT_EQ(addr_of(p) & 4095, 0u);

		vmap_area *va = find_vmap_area(addr_of(p));
		KTEST_EXPECT(va && va->area);
		// The record includes the guard page, while page_count does not: 4097 bytes give two
		// mapped pages and a record of 12288 bytes.
		KTEST_EXPECT_EQ(va->end - va->start, (pages + 1) * 4096);
		KTEST_EXPECT_EQ(va->area->page_count, pages);
		for (unsigned long i = 0; i < pages; i++) {
			// The offset 123 checks that an address inside a page finds the same page as its
			// start.
			page *pg = vmalloc_to_page(ptr_at(addr_of(p) + i * 4096 + 123));
			KTEST_EXPECT(pg && pg == va->area->pages[i]);
			KTEST_EXPECT_EQ(vmalloc_to_pfn(ptr_at(addr_of(p) + i * 4096)),
					page_to_pfn(va->area->pages[i]));
		}
		// This address is still inside the record, so only the missing page-table entry tells the
		// guard page from the block.
		KTEST_EXPECT(!vmalloc_to_page(ptr_at(addr_of(p) + pages * 4096)));

		vfree(p);
		// Only the number in p is used after the free; the memory behind it is not touched.
		KTEST_EXPECT(!vmalloc_to_page(p));
		// Unmapped but not reusable until a purge flushes its TLB entries.
		va = find_vmap_area(addr_of(p));
		KTEST_EXPECT(va && (va->flags & VMAP_AREA_LAZY_FREE) && !va->area);
	}
}

KTEST(vmalloc, every_page_of_a_block_is_a_different_frame)
{
	void *p = vzalloc(8 * 4096);
	KTEST_ASSERT(p);
	for (int i = 0; i < 8; i++)
		for (int j = i + 1; j < 8; j++)
			KTEST_EXPECT(vmalloc_to_pfn(ptr_at(addr_of(p) + i * 4096)) !=
				     vmalloc_to_pfn(ptr_at(addr_of(p) + j * 4096)));
	vfree(p);
}

KTEST(vmalloc, sizes_that_would_wrap_or_outgrow_the_range_fail)
{
	// With 32-bit arithmetic, 0xfffff000 wraps to 0 once a guard page is added, and 0xfffff001
	// already does so when rounded up to a page. VMALLOC_TOTAL alone would fill the range and
	// leave no room for the guard page.
	const unsigned long sizes[] = {0, 0xfffff000, 0xfffff001, 0xffffffff, 0x40000000,
				       VMALLOC_TOTAL};
	for (unsigned long size : sizes) {
		KTEST_EXPECT(!__vmalloc(size, GFP_KERNEL | __GFP_NOWARN, pte_kernel_prot()));
		KTEST_EXPECT(!vmalloc_area_reserve(size, 0));
		KTEST_EXPECT(!vmalloc_area_reserve(size, VMALLOC_FLAG_IOREMAP));
	}
	page *pg = nullptr;
	// The array has a single null entry, so a bad count has to be refused before the pages are
	// read.
	KTEST_EXPECT(!vmap(&pg, 0xffffffff, VMALLOC_FLAG_MAP, pte_kernel_prot()));
	KTEST_EXPECT(!vmap(&pg, 0, VMALLOC_FLAG_MAP, pte_kernel_prot()));
}

KTEST(vmalloc, ioremap_areas_are_aligned_to_their_size)
{
	// The expected alignment is the power of two above the size, at least one page and at most 512
	// KiB: 4096 gives 8192, 8193 gives 16384. The reserved size is the page-rounded size plus a
	// guard page, so 8193 takes three pages and one more.
	const struct {
		unsigned long size, align, reserved;
	} cases[] = {
		{3, 4096, 2 * 4096},
		{4096, 8192, 2 * 4096},
		{8193, 16384, 4 * 4096},
		{1u << 20, 524288, (1u << 20) + 4096},
		{3u << 20, 524288, (3u << 20) + 4096},
	};
	for (const auto &c : cases) {
		vmalloc_area *area = reserve_in_window(c.size, VMALLOC_FLAG_IOREMAP);
		KTEST_EXPECT(area);
		if (!area)
			continue;
		KTEST_EXPECT_EQ(area->address % c.align, 0u);
		KTEST_EXPECT_EQ(area->size, c.reserved);
		KTEST_EXPECT(area->address >= WINDOW_START && area->address + area->size <= WINDOW_END);
		// The freed range keeps its addresses until the purge below, so the next case is placed
		// above it. In an empty window the third range ends at 0xf0008000, and the 1 MiB one has
		// to skip up to 0xf0080000 to be aligned.
		free_vm_area(area);
	}
	vm_unmap_aliases();
}

KTEST(vmalloc, search_goes_on_after_the_last_range_and_reuses_holes_after_a_purge)
{
	// Ranges still waiting for a purge would occupy the window and move the first reservation off
	// WINDOW_START.
	vm_unmap_aliases();
	vmalloc_area *a = reserve_in_window(4 * 4096);
	vmalloc_area *b = reserve_in_window(4096);
	KTEST_ASSERT(a && b);
	unsigned long a_start = a->address;
	KTEST_EXPECT_EQ(a_start, WINDOW_START);
	// Four pages and a guard put b at 0xf0005000; b takes two pages and ends at 0xf0007000.
	KTEST_EXPECT_EQ(b->address, a_start + 5 * 4096);

	free_vm_area(a);
	// The range of a is freed but not purged, so c has to go behind b, at 0xf0007000.
	vmalloc_area *c = reserve_in_window(4 * 4096);
	KTEST_EXPECT(c && c->address == b->address + b->size);

	vm_unmap_aliases();
	KTEST_EXPECT(!find_vmap_area(a_start));
	// Releasing a range at or below the search hint moves the hint to the range before it, so this
	// search sees the bottom of the window again. The five pages fit exactly into the hole below
	// b.
	vmalloc_area *d = reserve_in_window(4 * 4096);
	KTEST_EXPECT(d && d->address == a_start);

	vmalloc_area *left[] = {b, c, d};
	for (vmalloc_area *area : left)
		if (area)
			free_vm_area(area);
	vm_unmap_aliases();
}

KTEST(vmalloc, lazy_frees_are_purged_only_beyond_the_limit)
{
	// The counter covers the whole vmalloc range, so frees left by other code must be purged
	// before exact values can be compared.
	vm_unmap_aliases();
	KTEST_EXPECT_EQ(lazy_unmapped_pages, 0u);
	// Two ranges of 4096 pages each, guard pages included: exactly the limit.
	vmalloc_area *first = reserve_in_window(4095 * 4096);
	vmalloc_area *second = reserve_in_window(4095 * 4096);
	vmalloc_area *third = reserve_in_window(4096);
	KTEST_ASSERT(first && second && third);
	// Copied before the free, since the area must not be read afterwards.
	unsigned long first_start = first->address;
	free_vm_area(first);
	free_vm_area(second);
	// The purge starts only when the count is greater than the limit, so 4096 + 4096 = 8192 pages
	// are all still waiting.
	KTEST_EXPECT_EQ(lazy_unmapped_pages, VMAP_LAZY_LIMIT_PAGES);
	vmap_area *va = find_vmap_area(first_start);
	KTEST_EXPECT(va && (va->flags & VMAP_AREA_LAZY_FREE));

	// Two pages more pass the limit: everything lazily freed goes at once.
	free_vm_area(third);
	// The third range brings the count to 8194, and the purge subtracts what it collected,
	// including the range that triggered it.
	KTEST_EXPECT_EQ(lazy_unmapped_pages, 0u);
	KTEST_EXPECT(!find_vmap_area(first_start));
}

KTEST(vmalloc, vmap_and_vm_map_ram_map_the_callers_pages)
{
	page *pages[5] = {};
	for (page *&pg : pages)
		pg = kernel_pages_alloc(GFP_KERNEL, 0);
	for (page *pg : pages)
		KTEST_EXPECT(pg);
	if (!pages[4])
		return;

	void *v = vmap(pages, 5, VMALLOC_FLAG_MAP, pte_kernel_prot());
	KTEST_EXPECT(v);
	if (v) {
		for (int i = 0; i < 5; i++)
			KTEST_EXPECT(vmalloc_to_page(ptr_at(addr_of(v) + i * 4096)) == pages[i]);
		KTEST_EXPECT(!vmalloc_to_page(ptr_at(addr_of(v) + 5 * 4096)));
		vunmap(v);
		KTEST_EXPECT(!vmalloc_to_page(v));
	}

	// Three pages take a run of four from a block: the next mapping starts after it.
	void *m1 = vm_map_ram(pages, 3, -1, pte_kernel_prot());
	void *m2 = vm_map_ram(pages + 3, 1, -1, pte_kernel_prot());
	KTEST_EXPECT(m1 && m2);
	if (m1 && m2) {
		KTEST_EXPECT_EQ(addr_of(m2), addr_of(m1) + 4 * 4096);
		for (int i = 0; i < 3; i++)
			KTEST_EXPECT(vmalloc_to_page(ptr_at(addr_of(m1) + i * 4096)) == pages[i]);
		// The fourth page of the run belongs to the mapping's slot but has no entry.
		KTEST_EXPECT(!vmalloc_to_page(ptr_at(addr_of(m1) + 3 * 4096)));
		KTEST_EXPECT(vmalloc_to_page(m2) == pages[3]);
		vm_unmap_ram(m1, 3);
		vm_unmap_ram(m2, 1);
		KTEST_EXPECT(!vmalloc_to_page(m1) && !vmalloc_to_page(m2));
	}
	// Stale TLB entries may still lead to these frames, so they are flushed before the pages go
	// back to the allocator.
	vm_unmap_aliases();
	for (page *pg : pages)
		__free_pages(pg, 0);
}

KTEST(vmalloc, usage_summary_counts_live_ranges_with_their_guard_pages)
{
	vm_unmap_aliases();
	unsigned long used_before, largest_before;
	vmalloc_usage_summary(&used_before, &largest_before);
	vmalloc_area *area = reserve_in_window(3 * 4096);
	KTEST_ASSERT(area);
	unsigned long used, largest;
	vmalloc_usage_summary(&used, &largest);
	// Three pages and the guard page count as 16384 bytes.
	KTEST_EXPECT_EQ(used - used_before, 4 * 4096u);
	free_vm_area(area);
	vmalloc_usage_summary(&used, &largest);
	// A lazily freed range stops counting as used at once, but its addresses are still taken. The
	// largest hole is therefore compared only after the purge.
	KTEST_EXPECT_EQ(used, used_before);
	vm_unmap_aliases();
	vmalloc_usage_summary(&used, &largest);
	KTEST_EXPECT_EQ(largest, largest_before);
}

} // namespace kernel
