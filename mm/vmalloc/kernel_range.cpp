// The kernel page tables under the vmalloc range. kernel_pgd holds every table of the
// mapped kernel segment: a directory slot covers 4 MiB and points at a page table of 1024
// entries, or at the shared all-empty invalid_pte_table while nothing is mapped there. Slots
// still 0 (a directory not yet filled at boot) count as empty too. Entries are stored
// through kernel_pte_set, which mirrors the global bit into the even/odd pair, because the
// TLB takes the global bit of a pair from both halves; clearing keeps the pair's global bit
// for the same reason.
#include <asm/mm/cacheflush.h>
#include <asm/mm/pgtable.h>
#include <asm/mm/tlbflush.h>
#include <kernel/mm/page.h>
#include <kernel/mm/page_alloc.h>
#include <kernel/printk/bug.h>
#include <kernel/errno.h>
#include <kernel/printk/printk.h>

#include "vmap_area.h"

namespace kernel {

namespace {

inline bool
pgd_slot_empty(pgd_t entry)
{
	return entry == 0 || pgd_none(entry);
}

// A slot with low bits set points at no table.
inline bool
pgd_slot_bad(pgd_t entry)
{
	return entry & 0xfff;
}

void
pgd_slot_reset_bad(pgd_t *slot)
{
	printk("%s:%d: bad pgd %08lx.\n", "mm/pgtable-generic", 33, (unsigned long)*slot);
	*slot = pgd_t(uintptr_t(invalid_pte_table));
}

inline bool
pte_empty(pte_t pte)
{
	return (pte & ~pte_format().global) == 0;
}

inline bool
pte_present(pte_t pte)
{
	return pte & pte_format().present;
}

inline pte_t *
pte_pair(pte_t *ptep)
{
	return reinterpret_cast<pte_t *>(uintptr_t(ptep) ^ sizeof(pte_t));
}

inline void
kernel_pte_clear(pte_t *ptep)
{
	*ptep = *pte_pair(ptep) & pte_format().global;
}

// The end of the directory slot that holds addr, or end when that comes first.
inline unsigned long
slot_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
	return boundary - 1 < end - 1 ? boundary : end;
}

} // namespace

// A zeroed page table for a kernel slot that has none (kernel page tables are not
// counted); 0 or -ENOMEM.
int
kernel_page_table_alloc(pgd_t *slot, unsigned long)
{
	// A sleeping allocation that retries.
	unsigned long table = __get_free_pages(GFP_KERNEL | __GFP_REPEAT | __GFP_ZERO, 0);
	if (!table)
		return -ENOMEM;
	if (pgd_slot_empty(*slot))
		*slot = pgd_t(table);
	else
		free_pages(table, 0);
	return 0;
}

int
kernel_range_tables_alloc(unsigned long addr, unsigned long end, u32 **ptes)
{
	while (addr != end) {
		unsigned long next = slot_end(addr, end);
		pgd_t *slot = &kernel_pgd[pgd_index(addr)];
		if (pgd_slot_bad(*slot))
			pgd_slot_reset_bad(slot);
		if (pgd_slot_empty(*slot) && kernel_page_table_alloc(slot, addr))
			return -ENOMEM;
		for (; ptes && addr != next; addr += PAGE_SIZE)
			*ptes++ = pte_offset(kernel_pgd, addr);
		addr = next;
	}
	return 0;
}

int
kernel_range_map(unsigned long addr, unsigned long end, pgprot_t prot, page **pages)
{
	int mapped = 0;
	while (addr != end) {
		unsigned long next = slot_end(addr, end);
		pgd_t *slot = &kernel_pgd[pgd_index(addr)];
		if (pgd_slot_bad(*slot))
			pgd_slot_reset_bad(slot);
		if (pgd_slot_empty(*slot) && kernel_page_table_alloc(slot, addr))
			return -ENOMEM;
		for (; addr != next; addr += PAGE_SIZE, mapped++) {
			pte_t *ptep = pte_offset(kernel_pgd, addr);
			page *pg = pages[mapped];
			if (!pte_empty(*ptep)) {
				warn_slowpath_fmt("mm/vmalloc", __LINE__,
						  "mapping over a used entry at %#lx\n", addr);
				return -ENOMEM;
			}
			if (!pg) {
				warn_slowpath_fmt("mm/vmalloc", __LINE__,
						  "no page to map at %#lx\n", addr);
				return -ENOMEM;
			}
			kernel_pte_set(ptep, pfn_pte(page_to_pfn(pg), prot));
		}
	}
	return mapped;
}

void
kernel_range_unmap(unsigned long addr, unsigned long end)
{
	while (addr != end) {
		unsigned long next = slot_end(addr, end);
		pgd_t *slot = &kernel_pgd[pgd_index(addr)];
		if (pgd_slot_empty(*slot)) {
			addr = next;
			continue;
		}
		if (pgd_slot_bad(*slot)) {
			pgd_slot_reset_bad(slot);
			addr = next;
			continue;
		}
		for (; addr != next; addr += PAGE_SIZE) {
			pte_t *ptep = pte_offset(kernel_pgd, addr);
			if (!pte_empty(*ptep) && !pte_present(*ptep))
				warn_slowpath_fmt("mm/vmalloc", __LINE__,
						  "clearing a non-present entry %#x at %#lx\n",
						  unsigned(*ptep), addr);
			kernel_pte_clear(ptep);
		}
	}
}

pte_t *
kernel_pte_lookup(unsigned long addr)
{
	pgd_t entry = kernel_pgd[pgd_index(addr)];
	if (pgd_slot_empty(entry) || pgd_slot_bad(entry))
		return nullptr;
	return pte_offset(kernel_pgd, addr);
}

void
unmap_kernel_range_noflush(unsigned long addr, unsigned long size)
{
	kernel_range_unmap(addr, addr + size);
}

void
unmap_kernel_range(unsigned long addr, unsigned long size)
{
	flush_cache_vunmap(addr, addr + size);
	kernel_range_unmap(addr, addr + size);
	tlb_flush_kernel_range_local(addr, addr + size);
}

page *
vmalloc_to_page(const void *addr)
{
	pte_t *ptep = kernel_pte_lookup(reinterpret_cast<uintptr_t>(addr));
	if (!ptep || !pte_present(*ptep))
		return nullptr;
	return pfn_to_page(pte_pfn(*ptep));
}

unsigned long
vmalloc_to_pfn(const void *addr)
{
	page *pg = vmalloc_to_page(addr);
	return pg ? page_to_pfn(pg) : 0;
}

} // namespace kernel
