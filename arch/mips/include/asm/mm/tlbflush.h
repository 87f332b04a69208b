// TLB maintenance. Every routine runs with interrupts off for its TLB accesses, because the
// refill handler shares EntryHi, EntryLo0/1 and Index with them; none sleeps.
#pragma once

#include <asm/mm/mmu_context.h>
#include <kernel/types.h>

namespace kernel {

// Invalidates every entry that is not wired.
void local_flush_tlb_all();
// Drops the space's identifier, which makes all its entries unreachable.
void tlb_flush_mm_local(mm_context *mm);
// Invalidates the entries of a user range of the space; a range of more than half the TLB
// (an eighth with a fixed-page TLB) drops the identifier instead.
void tlb_flush_range_local(mm_context *mm, u32 start, u32 end);
// Invalidates the entries of a kernel virtual range (vmalloc, ioremap); a large range
// flushes the whole TLB.
void tlb_flush_kernel_range_local(u32 start, u32 end);
// Invalidates the entry pair that holds one user page of the space.
void tlb_flush_page_local(mm_context *mm, u32 address);
// After a page-table entry of the space changed, loads its entry pair into the TLB; does
// nothing unless the space is the one running here.
void tlb_update_from_pte(mm_context *mm, u32 address, pte_t pte);

// Boot-time set-up: page size, wired count, the "ntlb=" limit (tlb_entries_limit), then
// the handler generator when one is linked in.
void tlb_setup();
// The index of the last TLB entry, kept for temporary entries.
extern u32 tlb_temp_index;

// Pause and resume of a hardware page-table walker around TLB changes; they nest and do
// nothing on processors without one.
void htw_pause();
void htw_resume();

// The EntryHi that parks entry i at an address no access can match.
u32 tlb_unique_entryhi(u32 index);

} // namespace kernel
