// Page colours on an aliasing data cache: temporary kernel mappings at a user address's
// colour (wired TLB entries), the deferred write-back of pages the kernel wrote (the page
// flag PG_arch_1, "dcache dirty"), the store of user page-table entries that settles it, and
// the cacheflush system call.
#include <asm/mm/cacheflush.h>
#include <asm/mm/page.h>
#include <asm/mm/pgtable.h>
#include <asm/setup.h>
#include <asm/thread_info.h>
#include <asm/mm/tlbflush.h>
#include <kernel/errno.h>
#include <kernel/irq/hardirq.h>
#include <kernel/irq/irqflags.h>
#include <kernel/mm/mm_types.h>
#include <kernel/mm/pagefault.h>

#include "../tlb_ops.h"

namespace kernel {

using namespace tlb_hw;

namespace {

// Sixteen colour slots below 0xfffe0000: eight for process context, eight for interrupts,
// so that an interrupt's mapping never shares a TLB pair with the one it interrupted.
constexpr u32 colour_map_top = 0xfffe0000;

u32
colour_slot_address(u32 user_address)
{
	u32 slot = (user_address >> 12) & 7;
	if (in_interrupt())
		slot += 8;
	return colour_map_top - ((16 - slot) << 12);
}

bool
dcache_dirty(const page *pg)
{
	return page_flag_test(pg, PG_arch_1);
}

void
dcache_dirty_clear(page *pg)
{
	irq_guard irqs;
	page_flag_clear(pg, PG_arch_1);
}

} // namespace

void *
kmap_colour(page *pg, u32 user_address)
{
	if (dcache_dirty(pg))
		__builtin_trap();	// the kernel view holds data this mapping would miss
	pagefault_disable();
	const u32 vaddr = colour_slot_address(user_address);
	const u32 entrylo = pte_to_entrylo(pfn_pte(u32(page_to_pfn(pg)), pte_kernel_prot()));

	irq_guard irqs;
	const u32 saved = entryhi_read();
	entryhi_write(vaddr & ~0x1fffu);
	// Both halves map the page, so the slot's even or odd place does not matter.
	entrylo0_write(entrylo);
	entrylo1_write(entrylo);
	const u32 wired = wired_read();
	wired_write(wired + 1);
	index_write(wired);
	write_indexed();
	entryhi_write(saved);
	return reinterpret_cast<void *>(uintptr_t(vaddr));
}

void
kunmap_colour()
{
	{
		irq_guard irqs;
		const u32 saved = entryhi_read();
		const u32 wired = wired_read() - 1;
		wired_write(wired);
		index_write(wired);
		entryhi_write(tlb_unique_entryhi(wired));
		entrylo0_write(0);
		entrylo1_write(0);
		write_indexed();
		entryhi_write(saved);
	}
	pagefault_enable();
}

void
__flush_dcache_page(page *pg)
{
	// Page-cache pages without user mappings could defer this (PG_arch_1) until they are
	// mapped; there is no page cache yet, so every page is written back now.
	flush_data_cache_page(page_address(pg));
}

void
__flush_anon_page(page *pg, u32 address)
{
	void *kaddr = page_address(pg);
	if (!pages_do_alias(u32(uintptr_t(kaddr)), address))
		return;
	if (pg->mapcount >= 0 && !dcache_dirty(pg)) {
		void *coloured = kmap_colour(pg, address);
		flush_data_cache_page(coloured);
		kunmap_colour();
	} else {
		flush_data_cache_page(kaddr);
	}
}

void
pte_set_with_cache_sync(mm_context *, u32 address, pte_t *ptep, pte_t pte)
{
	const pte_layout &f = pte_format();
	if ((cpu_has_dc_aliases() || !cpu_has_ic_fills_f_dc()) && (pte & f.present)) {
		const u32 pfn = pte_pfn(pte);
		if (pfn < max_low_pfn) {
			page *pg = pfn_to_page(pfn);
			if (pg->mapping && dcache_dirty(pg)) {
				void *kaddr = page_address(pg);
				if (!cpu_has_ic_fills_f_dc() ||
				    pages_do_alias(u32(uintptr_t(kaddr)), address))
					flush_data_cache_page(kaddr);
				dcache_dirty_clear(pg);
			}
		}
	}
	kernel_pte_set(ptep, pte);
}

long
sys_cacheflush(u32 address, u32 length, int)
{
	if (!length)
		return 0;
	const u32 limit_mask = current_thread_info()->addr_limit;
	const u32 end = address + length;
	if ((address | length | end) & limit_mask)
		return -EFAULT;
	flush_icache_range(address, end);
	return 0;
}

} // namespace kernel
