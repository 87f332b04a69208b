// Page tables: a 4 KiB directory of 1024 words indexed by address bits 22-31 over 4 KiB
// tables of 1024 entries indexed by bits 12-21. An empty directory slot points at the shared
// all-empty table `invalid_pte_table`, so the refill handler never needs a test.
//
// An entry is one 32-bit word in one of two layouts, chosen once at boot:
//   classic  (bit)  0 present, 1 read, 2 write, 3 accessed, 4 modified, 5 global, 6 valid,
//                   7 dirty, 8-10 cache attribute, 11-31 page frame; EntryLo = entry >> 5.
//   inhibit  (bit)  0 present, 1 write, 2 accessed, 3 modified, 4 no-execute, 5 no-read,
//                   6 global, 7 valid, 8 dirty, 9-11 cache attribute, 12-31 page frame;
//                   EntryLo = entry rotated right by 6 (no-execute and no-read land in
//                   EntryLo bits 30 and 31, the processor's XI and RI).
// Entries come in even/odd pairs at 8-byte-aligned addresses, matching one TLB entry.
#pragma once

#include <kernel/types.h>

namespace kernel {

using pte_t = u32;
using pgd_t = u32;

constexpr unsigned PGDIR_SHIFT = 22;
constexpr u32 PGDIR_SIZE = u32(1) << PGDIR_SHIFT;
constexpr unsigned PTRS_PER_PGD = 1024, PTRS_PER_PTE = 1024;
constexpr unsigned USER_PTRS_PER_PGD = 512;	// the directory half below 0x80000000

// The bits of one layout. Fields that a layout lacks are 0 (classic has no inhibit bits,
// and its "read" is a bit of its own where the inhibit layout has "no-read").
struct pte_layout {
	u32 present, read, write, accessed, modified, global, valid, dirty;
	u32 no_exec, no_read;
	unsigned cache_shift;	// position of the 3-bit cache attribute
	unsigned pfn_shift;	// position of the page frame
	unsigned lo_shift;	// shift (classic) or rotation (inhibit) to EntryLo
	bool rotate;
};

inline constexpr pte_layout pte_classic = {
	.present = 0x1, .read = 0x2, .write = 0x4, .accessed = 0x8, .modified = 0x10,
	.global = 0x20, .valid = 0x40, .dirty = 0x80, .no_exec = 0, .no_read = 0,
	.cache_shift = 8, .pfn_shift = 11, .lo_shift = 5, .rotate = false,
};
inline constexpr pte_layout pte_inhibit = {
	.present = 0x1, .read = 0, .write = 0x2, .accessed = 0x4, .modified = 0x8,
	.global = 0x40, .valid = 0x80, .dirty = 0x100, .no_exec = 0x10, .no_read = 0x20,
	.cache_shift = 9, .pfn_shift = 12, .lo_shift = 6, .rotate = true,
};
static_assert((pte_classic.present | pte_classic.read | pte_classic.write | pte_classic.accessed |
	       pte_classic.modified | pte_classic.global | pte_classic.valid |
	       pte_classic.dirty) == 0xff, "the generated TLB handlers test these bits");
static_assert((pte_inhibit.present | pte_inhibit.write | pte_inhibit.accessed |
	       pte_inhibit.modified | pte_inhibit.global | pte_inhibit.valid |
	       pte_inhibit.dirty) == 0x1cf, "the generated TLB handlers test these bits");

// The layout in use: inhibit when the processor has read/execute inhibit and is not a
// 64-bit one. Fixed after the processor probe.
const pte_layout &pte_format();
bool pte_uses_inhibit_layout();

// An entry as EntryLo0/1 take it.
inline u32
pte_to_entrylo(pte_t pte)
{
	const pte_layout &f = pte_format();
	if (f.rotate)
		return (pte >> f.lo_shift) | (pte << (32 - f.lo_shift));
	return pte >> f.lo_shift;
}

inline u32 pte_pfn(pte_t pte) { return pte >> pte_format().pfn_shift; }
inline pte_t pfn_pte(u32 pfn, u32 prot) { return (pfn << pte_format().pfn_shift) | prot; }
// The kernel's protection of one of its own pages: present, writable, accessed, modified,
// valid, dirty and global, cached with the default attribute.
u32 pte_kernel_prot();

// The all-empty table every empty directory slot points at, and the kernel's directory,
// which holds every table of the kernel virtual area (vmalloc, ioremap).
extern pte_t invalid_pte_table[PTRS_PER_PTE];
extern pgd_t kernel_pgd[PTRS_PER_PGD];

// Points the first 512 slots (the user half) of a directory at the invalid table. Call it
// on both halves of the kernel directory at boot.
void pgd_fill_invalid(pgd_t *pgd);

inline unsigned pgd_index(u32 address) { return address >> PGDIR_SHIFT; }
inline unsigned pte_index(u32 address) { return (address >> 12) & (PTRS_PER_PTE - 1); }
inline pte_t *pgd_table(pgd_t entry) { return reinterpret_cast<pte_t *>(uintptr_t(entry & ~0xfffu)); }
inline bool pgd_none(pgd_t entry) { return entry == pgd_t(uintptr_t(invalid_pte_table)); }

// The entry of address in the tables under pgd (the invalid table's when none).
inline pte_t *
pte_offset(pgd_t *pgd, u32 address)
{
	return pgd_table(pgd[pgd_index(address)]) + pte_index(address);
}

// Stores an entry of the kernel's tables; a global entry makes its pair global too, as the
// processor takes the global bit of a TLB entry from both halves.
void kernel_pte_set(pte_t *ptep, pte_t pte);

// Sixteen page protections indexed by the read (1), write (2), execute (4) and shared (8)
// flags of a mapping; filled by the cache set-up because they hold the cache attribute.
extern u32 protection_map[16];
// The cache-attribute bits of every cached entry: the attribute at its place in the layout.
extern u32 _page_cachable_default;
inline u32 pte_cache_attr(u32 attribute) { return attribute << pte_format().cache_shift; }

// The shared zero page(s): 2^order zeroed pages, order 3 on processors with
// virtual-coherency exceptions, else 0.
extern unsigned long empty_zero_page;
extern unsigned long zero_page_mask;
extern unsigned long zero_pfn;
// Allocates and reserves the zero pages; panics when memory is gone at boot.
void zero_pages_setup();

} // namespace kernel
