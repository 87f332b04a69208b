// Page-table entry operations on user entries, in whichever of the two layouts the
// processor uses (asm/mm/pgtable.h describes both). The software bits (present, readable,
// writable, accessed, modified) say what the mapping allows and what happened to the page;
// the hardware bits (valid, dirty) are set only when both a software permission and its
// history bit hold, so that the first read of an old page and the first write of a clean
// page trap and the history bits stay exact.
//
// Entries that are not present but not empty are either a swap entry (modified/marker bit
// clear) or the file entry of a nonlinear mapping (marker set).
#pragma once

#include <asm/mm/pgtable.h>
#include <kernel/types.h>

namespace kernel {

struct page;

// Empty: every bit but global is zero (a cleared entry keeps the global bit of its pair).
inline bool pte_none(pte_t pte) { return (pte & ~pte_format().global) == 0; }
inline bool pte_present(pte_t pte) { return pte & pte_format().present; }
inline bool pte_write(pte_t pte) { return pte & pte_format().write; }
inline bool pte_dirty(pte_t pte) { return pte & pte_format().modified; }
inline bool pte_young(pte_t pte) { return pte & pte_format().accessed; }
inline bool pte_file(pte_t pte) { return !pte_present(pte) && (pte & pte_format().modified); }
inline bool pte_swap(pte_t pte) { return !pte_present(pte) && !pte_none(pte) && !pte_file(pte); }

inline bool
pte_readable(pte_t pte)
{
	const pte_layout &f = pte_format();
	return f.read ? (pte & f.read) != 0 : !(pte & f.no_read);
}

inline pte_t
pte_mkyoung(pte_t pte)
{
	pte |= pte_format().accessed;
	if (pte_readable(pte))
		pte |= pte_format().valid;
	return pte;
}

inline pte_t pte_mkold(pte_t pte) { return pte & ~(pte_format().accessed | pte_format().valid); }

inline pte_t
pte_mkdirty(pte_t pte)
{
	pte |= pte_format().modified;
	if (pte & pte_format().write)
		pte |= pte_format().dirty;
	return pte;
}

inline pte_t
pte_mkwrite(pte_t pte)
{
	pte |= pte_format().write;
	if (pte & pte_format().modified)
		pte |= pte_format().dirty;
	return pte;
}

inline pte_t pte_wrprotect(pte_t pte) { return pte & ~(pte_format().write | pte_format().dirty); }
inline pte_t pte_mkclean(pte_t pte) { return pte & ~(pte_format().modified | pte_format().dirty); }

// The bits a change of protection keeps: history, cache attribute and frame.
inline u32
pte_kept_bits()
{
	const pte_layout &f = pte_format();
	return f.accessed | f.modified | (7u << f.cache_shift) | ~((1u << f.pfn_shift) - 1);
}

inline pte_t pte_modify(pte_t pte, u32 prot) { return (pte & pte_kept_bits()) | (prot & ~pte_kept_bits()); }

// An entry for a page with a protection from vm_get_page_prot.
pte_t mk_pte(page *pg, u32 prot);

// Swap entries: type in bits 8-12, offset in bits 13-31; the swap layer's value is
// type << 25 | offset.
constexpr unsigned SWAP_TYPE_SHIFT = 8, SWAP_OFFSET_SHIFT = 13, SWAP_VALUE_TYPE_SHIFT = 25;
inline u32 pte_to_swap_value(pte_t pte)
{
	return (((pte >> SWAP_TYPE_SHIFT) & 0x1f) << SWAP_VALUE_TYPE_SHIFT) | (pte >> SWAP_OFFSET_SHIFT);
}
inline pte_t swap_value_to_pte(u32 value)
{
	return (((value >> SWAP_VALUE_TYPE_SHIFT) & 0x1f) << SWAP_TYPE_SHIFT) |
	       ((value & 0x7ffff) << SWAP_OFFSET_SHIFT);
}

// File entries of nonlinear mappings hold a 28-bit page offset around the marker, present
// and global bits (and, in the inhibit layout, the valid bit).
constexpr u32 FILE_ENTRY_OFFSET_LIMIT = u32(1) << 28;
u32 pte_to_file_offset(pte_t pte);
pte_t file_offset_to_pte(u32 offset);

// Clears a user entry: 0 but for the pair's global bit, with the hardware walker paused.
void pte_clear(pte_t *ptep);
// Stores an entry with the walker paused.
void pte_store(pte_t *ptep, pte_t pte);

} // namespace kernel
