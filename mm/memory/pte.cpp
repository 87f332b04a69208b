// The out-of-line entry operations: building an entry for a page, the file-entry encoding of
// nonlinear mappings, and the stores that pause a hardware page-table walker.
#include <asm/mm/tlbflush.h>
#include <kernel/mm/page.h>
#include <kernel/mm/pte.h>

namespace kernel {

pte_t
mk_pte(page *pg, u32 prot)
{
	return pfn_pte(u32(page_to_pfn(pg)), prot);
}

// Classic: offset bits 0-2 in entry bits 1-3, bit 3 in bit 5, bits 4-27 in bits 8-31.
// Inhibit: the marker is bit 3 and valid bit 7, so offset bits 0-1 go to entry bits 1-2,
// bits 2-3 to bits 4-5 and bits 4-27 to bits 8-31.
u32
pte_to_file_offset(pte_t pte)
{
	if (pte_uses_inhibit_layout())
		return ((pte >> 1) & 0x3) | (((pte >> 4) & 0x3) << 2) | ((pte >> 8) << 4);
	return ((pte >> 1) & 0x7) | (((pte >> 5) & 0x1) << 3) | ((pte >> 8) << 4);
}

pte_t
file_offset_to_pte(u32 offset)
{
	const u32 marker = pte_format().modified;
	if (pte_uses_inhibit_layout())
		return ((offset & 0x3) << 1) | (((offset >> 2) & 0x3) << 4) | ((offset >> 4) << 8) | marker;
	return ((offset & 0x7) << 1) | (((offset >> 3) & 0x1) << 5) | ((offset >> 4) << 8) | marker;
}

void
pte_store(pte_t *ptep, pte_t pte)
{
	htw_pause();
	*ptep = pte;
	htw_resume();
}

void
pte_clear(pte_t *ptep)
{
	const pte_t *pair = reinterpret_cast<const pte_t *>(uintptr_t(ptep) ^ sizeof(pte_t));
	pte_store(ptep, *pair & pte_format().global);
}

} // namespace kernel
