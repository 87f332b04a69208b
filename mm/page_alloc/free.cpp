// Freeing, by descriptor and by kernel address, and the helpers built on whole blocks:
// blocks trimmed to an exact size, blocks split into independent pages, boot-reserved
// memory given to the allocator, and the managed-page totals.
#include <kernel/printk/bug.h>
#include <kernel/printk/printk.h>
#include <lib/string.h>

#include "internal.h"

namespace kernel {

namespace {

// The number of pages that cover size bytes, computed without wrapping near 4 GiB.
unsigned long
pages_covering(size_t size)
{
	return (size >> PAGE_SHIFT) + ((size & (PAGE_SIZE - 1)) != 0);
}

// The smallest order whose block holds pages pages, or MAX_ORDER when none does.
unsigned
order_covering(unsigned long pages)
{
	unsigned order = 0;
	while (order < MAX_ORDER && (1ul << order) < pages)
		order++;
	return order;
}

// Makes every page of the block independent and gives back the pages beyond the first
// keep.
void
page_block_trim_exact(page *pg, unsigned order, unsigned long keep)
{
	split_page(pg, order);
	for (unsigned long i = keep; i < 1ul << order; i++)
		__free_pages(pg + i, 0);
}

} // namespace

void
__free_pages(page *pg, unsigned order)
{
	if (!page_ref_dec_and_test(pg))
		return;
	if (order == 0)
		pcp_release_page(pg, false);
	else
		buddy_release_block(pg, order);
}

void
free_pages(unsigned long addr, unsigned order)
{
	if (addr)
		__free_pages(virt_to_page(reinterpret_cast<void *>(addr)), order);
}

void
kernel_pages_free(unsigned long addr, unsigned order)
{
	free_pages(addr, order);
}

void
compound_page_release(page *pg)
{
	buddy_release_block(pg, compound_order(pg));
}

unsigned long
__get_free_pages(gfp_t gfp, unsigned order)
{
	page *pg = kernel_pages_alloc(gfp, order);
	return pg ? reinterpret_cast<unsigned long>(page_address(pg)) : 0;
}

unsigned long
get_zeroed_page(gfp_t gfp)
{
	return __get_free_pages(gfp | __GFP_ZERO, 0);
}

void *
alloc_pages_exact(size_t size, gfp_t gfp)
{
	unsigned long pages = pages_covering(size);
	unsigned order = order_covering(pages);
	if (!pages || order >= MAX_ORDER)
		return nullptr;
	// The block is split into independent pages, so it must not be compound.
	page *pg = kernel_pages_alloc(gfp & ~__GFP_COMP, order);
	if (!pg)
		return nullptr;
	page_block_trim_exact(pg, order, pages);
	return page_address(pg);
}

void
free_pages_exact(void *addr, size_t size)
{
	if (!addr)
		return;
	unsigned long pages = pages_covering(size);
	uintptr_t base = reinterpret_cast<uintptr_t>(addr);
	for (unsigned long i = 0; i < pages; i++)
		free_pages(base + i * PAGE_SIZE, 0);
}

void
split_page(page *pg, unsigned order)
{
	if (page_is_head(pg) || page_is_tail(pg)) {
		// A compound block shares one reference count; splitting it would corrupt it.
		warn_slowpath_null("mm/page_alloc", __LINE__);
		return;
	}
	for (unsigned long i = 1; i < 1ul << order; i++)
		set_page_count(pg + i, 1);
}

void
adjust_managed_page_count(page *pg, long count)
{
	page_zone(pg)->managed_pages += count;
	totalram_pages += count;
}

unsigned long
free_reserved_area(void *start, void *end, int poison, const char *label)
{
	uintptr_t first = reinterpret_cast<uintptr_t>(start);
	uintptr_t last = reinterpret_cast<uintptr_t>(end) & ~(PAGE_SIZE - 1);
	uintptr_t pos = (first + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
	if (pos < first)
		return 0;	// start lies in the last page of the address space
	unsigned long pages = 0;
	for (; pos < last; pos += PAGE_SIZE, pages++) {
		void *addr = reinterpret_cast<void *>(pos);
		if (static_cast<unsigned>(poison) <= 0xff)
			memset(addr, poison, PAGE_SIZE);
		page *pg = virt_to_page(addr);
		page_flag_clear(pg, PG_reserved);
		set_page_count(pg, 1);
		__free_pages(pg, 0);
		adjust_managed_page_count(pg, 1);
	}
	if (pages && label)
		printk(KERN_INFO "Freeing %s memory: %ldK (%p - %p)\n", label,
		       static_cast<long>(pages << (PAGE_SHIFT - 10)), start, end);
	return pages;
}

} // namespace kernel
